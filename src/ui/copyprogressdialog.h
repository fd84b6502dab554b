// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

namespace splitmere {

/// The window shown beside the main one while a copy or a verify runs: bytes of the total, files,
/// the current path and the time left, with Cancel. Unlike QProgressDialog it never runs the event
/// loop from setValue.
class CopyProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit CopyProgressDialog(QWidget* parent = nullptr);

    void showProgress(const QString& bytes, qint64 files, const QString& path,
        const QString& timeLeft, int permille);
    /// A step before the figures: only what is being done.
    void showStep(const QString& text);
    void showCancelling();
    QPushButton* cancelButton() const { return m_cancel; }

signals:
    /// Cancel pressed or the window closed.
    void canceled();

public slots:
    void reject() override;

private:
    QLabel* m_bytes;
    QLabel* m_path;
    QLabel* m_timeLeft;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
};

} // namespace splitmere
