// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/targetmediumdialog.h"

#include "core/text/figuretext.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace splitmere {

namespace {

    // Lets the user pick a target medium and, for some media, an allocation unit. The constructor
    // fills both combo boxes, storing each value as item data beside its visible text, and selects
    // the entries for the current choice. Each change of medium then enables or disables the unit
    // box and rewrites the note. The choice is read back from the item data, so titles can be
    // reworded without affecting the result.
    QString UnitText(std::int64_t bytes)
    {
        if (bytes >= 1048576)
            return QStringLiteral("%1 MiB").arg(bytes / 1048576);
        if (bytes >= 1024)
            return QStringLiteral("%1 KiB").arg(bytes / 1024);
        return QStringLiteral("%1 bytes").arg(bytes);
    }

    QString FromView(std::string_view text)
    {
        // The length is passed because a string_view need not end in a null byte.
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }

} // namespace

bool TargetMediumDialog::unitChoosable(MediumKind kind)
{
    switch (kind) {
    case MediumKind::UsbFat32:
    case MediumKind::UsbExFat:
    case MediumKind::DriveNtfs:
    case MediumKind::DriveExt4:
    case MediumKind::SameAsDestination:
        return true;
    // A kind not listed above lands here: its unit box stays disabled and choice() reports 0 for
    // it.
    default:
        return false;
    }
}

TargetMediumDialog::TargetMediumDialog(MediumChoice current, QWidget* parent)
    : QDialog(parent)
    , m_medium(new QComboBox(this))
    , m_unit(new QComboBox(this))
    , m_note(new QLabel(this))
{
    setObjectName(QStringLiteral("TargetMediumDialog"));
    setWindowTitle(QStringLiteral("Target medium"));
    for (const MediumPreset& preset : MediumPresets())
        m_medium->addItem(FromView(preset.title), static_cast<int>(preset.kind));
    m_unit->addItem(QStringLiteral("Usual for the medium"), QVariant::fromValue<qint64>(0));
    // Doubling from 512 keeps the divisions in UnitText exact: 512 shows as "512 bytes", 4096 as
    // "4 KiB".
    for (std::int64_t bytes = 512; ValidClusterBytes(bytes); bytes *= 2)
        m_unit->addItem(UnitText(bytes), QVariant::fromValue<qint64>(bytes));
    // findData gives -1 for a value not in the list, which max turns into the first entry. A unit
    // of 3000 bytes therefore selects "Usual for the medium".
    m_medium->setCurrentIndex(std::max(0, m_medium->findData(static_cast<int>(current.kind))));
    m_unit->setCurrentIndex(
        std::max(0, m_unit->findData(QVariant::fromValue<qint64>(current.clusterBytes))));
    m_note->setWordWrap(true);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("&Medium:"), m_medium);
    form->addRow(QStringLiteral("&Allocation unit:"), m_unit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_note);
    layout->addWidget(buttons);

    connect(m_medium, &QComboBox::currentIndexChanged, this, &TargetMediumDialog::mediumChanged);
    // The selection was made before the connection, so no signal has set the unit box and the note
    // yet.
    mediumChanged();
}

void TargetMediumDialog::mediumChanged()
{
    const auto kind = static_cast<MediumKind>(m_medium->currentData().toInt());
    // Disabling keeps the selected unit, so it is still there when the user returns to a medium
    // that allows one.
    m_unit->setEnabled(unitChoosable(kind));
    const MediumPreset& preset = PresetOf(kind);
    if (kind == MediumKind::PlainSize)
        m_note->setText(QStringLiteral("The plan counts the bytes of the files."));
    else if (preset.capacityBytes > 0)
        m_note->setText(QStringLiteral("The disc holds %1: the split size becomes that.")
                            .arg(FromView(FormatSize(preset.capacityBytes))));
    else if (kind == MediumKind::SameAsDestination)
        m_note->setText(QStringLiteral("The plan counts what the destination folder's file "
                                       "system takes, once you pick that folder. The split size "
                                       "stays yours."));
    else
        m_note->setText(QStringLiteral("The plan counts what the file system takes on the medium. "
                                       "The split size stays yours."));
}

MediumChoice TargetMediumDialog::choice() const
{
    MediumChoice choice;
    choice.kind = static_cast<MediumKind>(m_medium->currentData().toInt());
    // The disabled box may still hold a unit: after 4096 for UsbExFat and a switch to PlainSize,
    // clusterBytes must stay 0.
    if (unitChoosable(choice.kind))
        choice.clusterBytes = m_unit->currentData().toLongLong();
    return choice;
}

} // namespace splitmere
