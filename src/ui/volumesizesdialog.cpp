// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/volumesizesdialog.h"

#include "core/medium/medium.h"
#include "core/plan/volumesizes.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace splitmere {

// Turns one line of typed text into a list of volume sizes and judges it at every edit. The
// constructor fills the line from the current list and wires its changes to textChanged, which
// parses the text, shows what is wrong and switches OK on or off. No parsed list is kept: the text
// is the only state, and sizes() reads it afresh. m_ok has to be set before textChanged first
// runs, because that method uses it unconditionally.
VolumeSizesDialog::VolumeSizesDialog(
    const std::vector<VolumeSize>& current, MediumKind medium, QWidget* parent)
    : QDialog(parent)
    , m_medium(medium)
    , m_edit(new QLineEdit(this))
    , m_problem(new QLabel(this))
{
    setObjectName(QStringLiteral("VolumeSizesDialog"));
    setWindowTitle(QStringLiteral("Sizes of the volumes"));
    setMinimumWidth(380);
    auto* explanation = new QLabel(
        QStringLiteral("The size of each volume in turn, separated by commas; the last one is "
                       "used for every volume after it. For example 2GB,25GB, or 2GB,bd-25 with "
                       "a disc's name. Leave it empty to give every volume the split size."),
        this);
    explanation->setWordWrap(true);
    explanation->setBuddy(m_edit);
    m_edit->setObjectName(QStringLiteral("VolumeSizesEdit"));
    m_edit->setText(QString::fromStdString(VolumeSizesText(current)));
    m_problem->setObjectName(QStringLiteral("VolumeSizesProblem"));
    m_problem->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(explanation);
    layout->addWidget(m_edit);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);
    // Connected only after setText above, so filling the line cannot call the slot while m_ok is
    // still null; the direct call below makes the first check.
    connect(m_edit, &QLineEdit::textChanged, this, &VolumeSizesDialog::textChanged);
    textChanged();
}

void VolumeSizesDialog::textChanged()
{
    const VolumeSizesRead read = ReadVolumeSizes(m_edit->text().toStdString());
    // The message is the command line's, which follows "--sizes: "; alone, it starts a sentence.
    QString problem = QString::fromStdString(read.error);
    // An empty QString has no first character to index.
    if (!problem.isEmpty())
        problem[0] = problem[0].toUpper();
    const std::string_view disc = PresetOf(DiscOfSizes(read.sizes)).cliName;
    // A parse error takes precedence over the medium check, so one problem is shown at a time.
    if (problem.isEmpty() && !SizesFitMedium(read.sizes, m_medium))
        problem = QStringLiteral("%1 is a disc, and the target medium is not: give its size, or "
                                 "choose a disc in Plan > Target medium.")
                      .arg(QString::fromUtf8(disc.data(), static_cast<qsizetype>(disc.size())));
    m_problem->setText(problem);
    m_problem->setVisible(!problem.isEmpty());
    m_ok->setEnabled(problem.isEmpty());
}

std::vector<VolumeSize> VolumeSizesDialog::sizes() const
{
    return ReadVolumeSizes(m_edit->text().toStdString()).sizes;
}

} // namespace splitmere
