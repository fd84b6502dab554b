// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QApplication>
#include <exception>
#include <functional>

namespace splitmere {

class ErrorReport;

/// Delivers every event under a guard, so an error escaping a handler is reported where the
/// event arrived and never travels on through Qt.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

/// The report that errors go to; null restores the message box.
void SetErrorReport(ErrorReport* report);
/// Shows the error report for the exception; "Cancel" ends the process at once.
void ReportError(std::exception_ptr error);
/// Runs fn; an error escaping it is reported and goes no further.
void RunGuarded(const std::function<void()>& fn);

} // namespace splitmere
