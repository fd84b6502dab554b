// SPDX-License-Identifier: GPL-3.0-or-later
// What the window remembers between runs, in the desktop's own place for settings.
#include "ui/tform1.h"

#include "core/plan/volumesizes.h"
#include "ui/floatspinedit.h"
#include "ui/unitradio.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>

namespace splitmere {

namespace {

    // Keeps the window's choices in a QSettings store and reads them back under the same keys. The
    // menus have to be built first, as the options are looked up in the menu bar. Restoring
    // follows an order: options, then medium, then the list of volume sizes, which is checked
    // against both. The split size waits in m_rememberedSplit until applyRememberedSplit uses it,
    // once. These names are indexed by SizeUnit in both directions, so their order has to stay
    // that of the enum.
    constexpr const char* SizeUnitNames[] = { "MB", "GB", "TB" };

    /// A checkable entry's key: its text without the accelerator's '&'.
    QString OptionKey(const QAction* action)
    {
        QString text = action->text();
        text.remove(QLatin1Char('&'));
        // "Spread &evenly" is kept as "options/Spread evenly", so rewording an entry loses its
        // stored state.
        return QStringLiteral("options/") + text;
    }

    // Walks every menu below the bar, so a new checkable entry is remembered without further code;
    // its text must differ from the others', being its key.
    std::vector<QAction*> CheckableOptions(const QMenuBar* bar)
    {
        std::vector<QAction*> options;
        for (const QMenu* menu : bar->findChildren<QMenu*>())
            for (QAction* action : menu->actions())
                if (action->isCheckable())
                    options.push_back(action);
        return options;
    }

} // namespace

// Setting an option runs its toggled handler as a click would; with nothing surveyed yet, those
// handlers start no walk and make no plan.
void TForm1::restoreSettings(QSettings& store)
{
    if (store.contains(QStringLiteral("window/geometry")))
        m_geometryRestored
            = restoreGeometry(store.value(QStringLiteral("window/geometry")).toByteArray());

    const QString source = store.value(QStringLiteral("folders/source")).toString();
    if (!source.isEmpty()) {
        Edit1->setText(source);
        m_chooser->setFileName(source);
    }
    Edit2->setText(store.value(QStringLiteral("folders/destination")).toString());
    m_imageLabel = store.value(QStringLiteral("plan/imageLabel")).toString();

    for (QAction* option : CheckableOptions(m_menuBar)) {
        // A key that was never stored gives an invalid value, and the option keeps the state it
        // was built with.
        const QVariant on = store.value(OptionKey(option));
        if (on.isValid())
            option->setChecked(on.toBool());
    }
    // Patterns are bytes: kept as such, not as text of some encoding.
    std::vector<std::string> patterns;
    for (const QVariant& pattern : store.value(QStringLiteral("plan/leaveOut")).toList())
        if (!pattern.toByteArray().isEmpty())
            patterns.push_back(pattern.toByteArray().toStdString());
    // Assigned directly: setLeftOutPatterns could start a walk.
    m_leftOutPatterns = std::move(patterns);
    // An unknown or missing name finds no preset and leaves the medium as it is.
    if (const MediumPreset* preset
        = FindMediumPreset(store.value(QStringLiteral("plan/medium")).toString().toStdString())) {
        MediumChoice choice { preset->kind, 0 };
        if (TargetMediumDialog::unitChoosable(preset->kind))
            choice.clusterBytes = store.value(QStringLiteral("plan/cluster")).toLongLong();
        // Zero also stands when the medium offers no choice of unit, whatever number was stored.
        if (!ValidClusterBytes(choice.clusterBytes))
            choice.clusterBytes = 0;
        setMediumChoice(choice);
    }
    // A list that no longer reads, or that the target medium does not take, is let go.
    const VolumeSizesRead sizes
        = ReadVolumeSizes(store.value(QStringLiteral("plan/volumeSizes")).toString().toStdString());
    // An even spread and a list exclude each other, so the list yields when the option was
    // restored as checked above.
    if (sizes.error.empty() && SizesFitMedium(sizes.sizes, m_medium.kind)
        && !m_balanceAction->isChecked())
        m_volumeSizes = sizes.sizes;

    // The box and the units are set by every survey; the remembered size replaces the default
    // after the first one.
    const double size = store.value(QStringLiteral("plan/splitSize")).toDouble();
    const QString unit = store.value(QStringLiteral("plan/unit")).toString();
    // A missing size reads as 0 and is not remembered. A size of 4.5 with "GB" matches at u = 1
    // and is kept with the unit of that number.
    for (int u = 0; u < 3; ++u)
        if (size > 0 && unit == QLatin1StringView(SizeUnitNames[u]))
            m_rememberedSplit = std::pair { size, static_cast<SizeUnit>(u) };

    const QStringList widths = store.value(QStringLiteral("table/columnWidths")).toStringList();
    for (const QString& entry : widths) {
        const QStringList pair = entry.split(QLatin1Char(':'));
        bool columnOk = false;
        bool widthOk = false;
        // value() gives an empty string for a missing part, so the conversion fails instead of
        // reading past the end. "3:120" sets column 3 to 120; "3", "16:50" and "3:0" are passed
        // over.
        const int column = pair.value(0).toInt(&columnOk);
        const int width = pair.value(1).toInt(&widthOk);
        if (pair.size() == 2 && columnOk && widthOk && column >= 0 && column < 16 && width > 0
            && width < 100000)
            m_userWidths[column] = width;
    }
}

void TForm1::saveSettings(QSettings& store) const
{
    store.setValue(QStringLiteral("window/geometry"), saveGeometry());
    store.setValue(QStringLiteral("folders/source"), Edit1->text());
    store.setValue(QStringLiteral("folders/destination"), Edit2->text());
    store.setValue(QStringLiteral("plan/imageLabel"), m_imageLabel);
    for (const QAction* option : CheckableOptions(m_menuBar))
        store.setValue(OptionKey(option), option->isChecked());
    QVariantList patterns;
    for (const std::string& pattern : m_leftOutPatterns)
        patterns << QByteArray::fromStdString(pattern);
    store.setValue(QStringLiteral("plan/leaveOut"), patterns);
    store.setValue(
        QStringLiteral("plan/volumeSizes"), QString::fromStdString(VolumeSizesText(m_volumeSizes)));
    // The preset's name is stored, which FindMediumPreset looks up on restoring, rather than the
    // number of its kind.
    store.setValue(QStringLiteral("plan/medium"),
        QString::fromUtf8(PresetOf(m_medium.kind).cliName.data(),
            static_cast<qsizetype>(PresetOf(m_medium.kind).cliName.size())));
    store.setValue(
        QStringLiteral("plan/cluster"), QVariant::fromValue<qint64>(m_medium.clusterBytes));
    // Only a size the user could have planned with: before any survey the box holds nothing yet.
    if (!m_surveyedRoot.empty()) {
        // When this is skipped, the size and unit stored by an earlier run stay in place.
        store.setValue(QStringLiteral("plan/splitSize"), FloatSpinEdit1->value());
        store.setValue(QStringLiteral("plan/unit"),
            QLatin1StringView(SizeUnitNames[static_cast<int>(checkedUnit())]));
    }
    QStringList widths;
    for (const auto& [column, width] : m_userWidths)
        widths << QStringLiteral("%1:%2").arg(column).arg(width);
    store.setValue(QStringLiteral("table/columnWidths"), widths);
    store.sync();
}

void TForm1::applyRememberedSplit()
{
    if (!m_rememberedSplit)
        return;
    // Emptied before anything else is tried, so a later survey does not bring the size back, even
    // when its unit turns out to be disabled here.
    const auto [size, unit] = *std::exchange(m_rememberedSplit, std::nullopt);
    UnitRadio* radios[] = { RadioButton1, RadioButton2, RadioButton3 };
    if (!radios[static_cast<int>(unit)]->isEnabled())
        return;
    // The others are unchecked first so that checking the wanted one finds no checked sibling to
    // uncheck under guard; errors from these changes reach the caller. With MB checked and GB
    // wanted, TB is unchanged, MB goes off, then GB comes on.
    for (int u = 2; u >= 0; --u)
        if (u != static_cast<int>(unit))
            radios[u]->setChecked(false);
    radios[static_cast<int>(unit)]->setChecked(true);
    FloatSpinEdit1->setValue(size);
    // Plans with unit and size both in place, even if neither call above changed anything.
    RecalculateAllocation();
}

} // namespace splitmere
