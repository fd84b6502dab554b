// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/application.h"

#include "ui/dialogs.h"

#include <cstdlib>

// The resources live in a static library; nothing would pull them into the program otherwise.
static void InitResources() { Q_INIT_RESOURCE(splitmere); }

namespace splitmere {

namespace {

    ErrorReport* installedReport = nullptr;

    QString MessageOf(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            return QString();
        }
    }

} // namespace

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv)
{
    InitResources();
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        ReportError(std::current_exception());
        return true;
    }
}

void SetErrorReport(ErrorReport* report) { installedReport = report; }

void ReportError(std::exception_ptr error)
{
    QtErrorReport boxReport;
    ErrorReport& report = installedReport ? *installedReport : boxReport;
    if (report.show(ErrorReportText(MessageOf(error))) == ErrorReport::Answer::Cancel) {
        // Killed on request: no handler finishes, nothing more is shown.
        std::_Exit(EXIT_FAILURE);
    }
}

void RunGuarded(const std::function<void()>& fn)
{
    try {
        fn();
    } catch (...) {
        ReportError(std::current_exception());
    }
}

} // namespace splitmere
