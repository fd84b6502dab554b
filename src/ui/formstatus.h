// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/model/plan.h"
#include "core/survey/scan.h"

#include <QStatusBar>
#include <string>

class QLabel;
class QPushButton;

namespace splitmere {

/// The line under the client area: the folders the plan uses, the target and its capacity, the
/// options that are on, and what the survey could not read (a button that lists it).
class FormStatusBar : public QStatusBar
{
    Q_OBJECT
public:
    explicit FormStatusBar(std::string decimalSeparator, QWidget* parent = nullptr);

    /// What the survey left unread, kept for the plans made from its listing.
    void showSurvey(const ScanResult& result);
    void showPlan(const Plan& plan);
    /// Before a survey, or while one runs: nothing to say yet.
    void clearPlan();
    /// A survey was stopped: its figures are partial and there is no plan.
    void showStopped();
    /// What the last copy did, until the results it wrote are gone; empty hides it.
    void showCopySummary(const QString& summary);

    QLabel* foldersLabel() const { return m_folders; }
    QLabel* mediumLabel() const { return m_medium; }
    QLabel* optionsLabel() const { return m_options; }
    QPushButton* unreadableButton() const { return m_unreadable; }
    /// The last copy's summary: a click selects the rows that had problems.
    QPushButton* summaryButton() const { return m_summary; }
    /// The list the unreadable button shows: the note, then the first paths.
    const QString& unreadableList() const { return m_unreadableList; }

signals:
    void unreadableClicked();
    void summaryClicked();

private:
    std::string m_decimalSeparator;
    QLabel* m_folders;
    QLabel* m_medium;
    QLabel* m_options;
    QPushButton* m_unreadable;
    QPushButton* m_summary;
    ScanResult m_survey;
    QString m_unreadableList;
};

} // namespace splitmere
