// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/copyprogressdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace splitmere {

CopyProgressDialog::CopyProgressDialog(QWidget* parent)
    : QDialog(parent)
    , m_bytes(new QLabel(this))
    , m_path(new QLabel(this))
    , m_timeLeft(new QLabel(this))
    , m_bar(new QProgressBar(this))
    , m_cancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("CopyProgress"));
    setWindowTitle(QStringLiteral("Copying — Splitmere"));
    // Not modal: a modal window would keep the main window's Close from ending a copy. The main
    // window locks its own controls instead.
    setWindowModality(Qt::NonModal);
    setMinimumWidth(480);
    m_bar->setRange(0, 1000);
    m_path->setTextFormat(Qt::PlainText);
    m_path->setMinimumWidth(440);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_bytes);
    layout->addWidget(m_path);
    layout->addWidget(m_bar);
    layout->addWidget(m_timeLeft);
    layout->addLayout(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &CopyProgressDialog::reject);
}

void CopyProgressDialog::showStep(const QString& text)
{
    m_bytes->setText(text);
    m_path->clear();
    m_timeLeft->clear();
    m_bar->setValue(0);
}

void CopyProgressDialog::showProgress(
    const QString& bytes, qint64 files, const QString& path, const QString& timeLeft, int permille)
{
    m_bytes->setText(files == 1 ? QStringLiteral("%1, 1 file").arg(bytes)
                                : QStringLiteral("%1, %2 files").arg(bytes).arg(files));
    m_path->setText(m_path->fontMetrics().elidedText(path, Qt::ElideMiddle, m_path->width()));
    m_timeLeft->setText(QStringLiteral("Time left: %1").arg(timeLeft));
    m_bar->setValue(permille);
}

void CopyProgressDialog::showCancelling()
{
    m_timeLeft->setText(QStringLiteral("Cancelling..."));
    m_cancel->setEnabled(false);
}

void CopyProgressDialog::reject()
{
    // The copy decides when the window goes: it stays until the worker has stopped.
    emit canceled();
}

} // namespace splitmere
