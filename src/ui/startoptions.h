// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

namespace splitmere {

class TForm1;

/// What the window's command line asks for: splitmere [--version | --help] [--reset-settings]
/// [FOLDER].
struct StartOptions
{
    enum class Action { Run, PrintVersion, PrintHelp, Refuse };
    Action action = Action::Run;
    /// The folder to survey at start, absolute, as the chooser would give it; empty for none.
    QString folder;
    /// Forget what earlier runs remembered and start as on the first run.
    bool resetSettings = false;
    /// What to print for PrintVersion, PrintHelp and Refuse.
    QString text;
};

/// Reads the arguments (the program's name first). Works before any application object exists,
/// so --version and --help need no display.
StartOptions ParseStartOptions(const QStringList& arguments);

/// Shows the window and, when a folder was given, surveys it as if chosen in the chooser.
void StartForm(TForm1& form, const StartOptions& options);

} // namespace splitmere
