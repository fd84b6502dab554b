// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/startoptions.h"

#include "ui/dialogs.h"
#include "ui/tform1.h"
#include "version.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace splitmere {

// Turns the command line into a decision and carries out the part that concerns the window.
// Parsing settles the cases in a fixed order: version, help, a line that was not understood, too
// many folders, a folder that is none, and last a normal start. The early cases return with the
// text to print but print nothing themselves. StartForm() then shows the form and passes on the
// folder, if there is one.
StartOptions ParseStartOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Splits a folder tree into numbered folders that each hold at most a chosen size."));
    const QCommandLineOption version(
        { QStringLiteral("v"), QStringLiteral("version") }, QStringLiteral("Print the version."));
    const QCommandLineOption help(
        { QStringLiteral("h"), QStringLiteral("help") }, QStringLiteral("Print this help."));
    const QCommandLineOption reset(QStringLiteral("reset-settings"),
        QStringLiteral("Forget what earlier runs remembered and start as on the first run."));
    parser.addOption(version);
    parser.addOption(help);
    parser.addOption(reset);
    parser.addPositionalArgument(QStringLiteral("folder"),
        QStringLiteral("The folder to survey at start, as if chosen with the source button."),
        QStringLiteral("[folder]"));

    StartOptions options;
    // parse() only reports an error, while process() would need an application object and could
    // end the program itself.
    const bool understood = parser.parse(arguments);
    // Asked for the version or the help, the rest of the line does not matter.
    if (parser.isSet(version)) {
        options.action = StartOptions::Action::PrintVersion;
        options.text = QStringLiteral("splitmere %1\n").arg(QLatin1StringView(Version));
        return options;
    }
    if (parser.isSet(help)) {
        options.action = StartOptions::Action::PrintHelp;
        // Without an application object Qt cannot name the program in its usage line.
        const QString help = parser.helpText();
        // The first line of the help text is Qt's usage line; it is replaced, and everything from
        // the first line break on is kept.
        options.text = QStringLiteral("Usage: splitmere [options] [folder]")
            + help.mid(help.indexOf(QLatin1Char('\n')));
        return options;
    }
    const QStringList folders = parser.positionalArguments();
    // Set ahead of the checks, so that each early return below refuses; only the end of the
    // function changes it to Run.
    options.action = StartOptions::Action::Refuse;
    if (!understood) {
        options.text
            = QStringLiteral("splitmere: %1 See splitmere --help.\n").arg(parser.errorText());
        return options;
    }
    if (folders.size() > 1) {
        options.text = QStringLiteral("splitmere: give one folder only. See splitmere --help.\n");
        return options;
    }
    if (folders.size() == 1) {
        const QFileInfo folder(folders.first());
        // isDir() is also false for a path that does not exist, so a missing folder gets the same
        // message as a plain file.
        if (!folder.isDir()) {
            options.text = QStringLiteral("splitmere: \"%1\" is not a folder: give a folder to "
                                          "survey, or start without one\n")
                               .arg(folders.first());
            return options;
        }
        // A relative path is resolved against the current directory, then tidied: started in
        // /data/work, "../photos/" becomes "/data/photos" before ChosenFolderPath() gets it.
        options.folder = ChosenFolderPath(QDir::cleanPath(folder.absoluteFilePath()));
    }
    // Reached only by an accepted line, so a refused one leaves resetSettings false.
    options.resetSettings = parser.isSet(reset);
    options.action = StartOptions::Action::Run;
    return options;
}

void StartForm(TForm1& form, const StartOptions& options)
{
    form.show();
    // An empty folder means that none was given; the form then opens without a survey.
    if (!options.folder.isEmpty())
        form.surveyFolder(options.folder);
}

} // namespace splitmere
