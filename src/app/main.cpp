// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/fs/process.h"
#include "ui/application.h"
#include "ui/startoptions.h"
#include "ui/tform1.h"

#include <QIcon>
#include <QSettings>
#include <cstdio>

namespace {

int Print(std::FILE* stream, const QString& text, int exitCode)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    return exitCode;
}

} // namespace

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    // --version and --help are answered before Qt connects to a display, so they work without
    // one. Qt's own options (-platform, -style) are not known yet here: errors wait for the
    // second reading.
    splitmere::StartOptions options = splitmere::ParseStartOptions(arguments);
    if (options.action == splitmere::StartOptions::Action::PrintVersion
        || options.action == splitmere::StartOptions::Action::PrintHelp)
        return Print(stdout, options.text, 0);

    splitmere::PrepareProcess();
    splitmere::Application app(argc, argv);
    // Message boxes are captioned with it.
    QCoreApplication::setApplicationName(QStringLiteral("Splitmere"));
    options = splitmere::ParseStartOptions(QCoreApplication::arguments());
    if (options.action != splitmere::StartOptions::Action::Run)
        return Print(stderr, options.text, 2);
    // The launcher's id, so desktops match the window to its launcher and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.quillstone.Splitmere"));
    app.setWindowIcon(QIcon(QStringLiteral(":/splitmere-icon")));
    // The desktop's own place: ~/.config/quillstone/Splitmere.conf.
    QSettings settings(QStringLiteral("quillstone"), QStringLiteral("Splitmere"));
    if (options.resetSettings)
        settings.clear();
    splitmere::FormServices services;
    services.settings = &settings;
    splitmere::TForm1 form(splitmere::WindowLocaleSettings(), services);
    splitmere::StartForm(form, options);
    return app.exec();
}
