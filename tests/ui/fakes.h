// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ui/dialogs.h"
#include "ui/floatspinedit.h"
#include "ui/tform1.h"
#include "ui/unitradio.h"

#include <QLineEdit>
#include <QPushButton>
#include <QStringList>

#include <optional>
#include <utility>

namespace splitmere::testing {

class FakeChooser : public FolderChooser
{
public:
    bool execute() override
    {
        ++shown;
        // A cancel leaves folder alone, so fileName() goes on giving the earlier choice.
        if (next.isEmpty())
            return false;
        folder = next;
        return true;
    }
    QString fileName() const override { return folder; }
    void setFileName(const QString& chosen) override { folder = chosen; }

    QString next; // what the user picks next; empty cancels
    QString folder;
    int shown = 0;
};

class FakeMessages : public MessageWindow
{
public:
    void show(const QString& text) override { texts << text; }
    QStringList texts;
};

class FakeConfirmation : public Confirmation
{
public:
    bool confirm(const QString& text) override
    {
        texts << text;
        return answer;
    }
    QStringList texts;
    bool answer = false;
};

class FakeErrorReport : public ErrorReport
{
public:
    Answer show(const QString& text) override
    {
        texts << text;
        return answer;
    }
    QStringList texts;
    Answer answer = Answer::Ok;
};

class FakeSaver : public SaveFileChooser
{
public:
    QString choose(const QString&, const QStringList& filters, QString* filter) override
    {
        offered = filters;
        // The caller may pass no filter, and its own preselection stands unless the test set
        // nextFilter.
        if (filter && !nextFilter.isEmpty())
            *filter = nextFilter;
        return next;
    }
    QString next;
    QString nextFilter;
    QStringList offered;
};

class FakeOpener : public FolderOpener
{
public:
    bool open(const QString& folder) override
    {
        opened << folder;
        return true;
    }
    QStringList opened;
};

class FakeAsker : public TextQuestion
{
public:
    std::optional<QString> ask(const QString&, const QString& initial) override
    {
        shownWith << initial;
        return answer;
    }
    std::optional<QString> answer;
    QStringList shownWith;
};

/// A shown window with fake dialogs, logging the unit every planning run reads.
struct Window
{
    FakeChooser chooser;
    FakeMessages messages;
    // Takes pointers to the two fakes above, so it must stay declared after them: built later,
    // destroyed earlier.
    TForm1 form { LocaleSettings {}, FormServices { &chooser, &messages } };
    QStringList runs;

    Window()
    {
        QObject::connect(&form, &TForm1::allocationRecalculating, &form, [this] {
            // Indexed by the unit's enum value, so the order must follow the enum: value 1 logs
            // "GB".
            static const char* const names[] = { "MB", "GB", "TB" };
            runs << QString::fromLatin1(names[static_cast<int>(form.checkedUnit())]);
        });
        form.show();
    }
    // Empties the log as it hands it over, so the next call gives only later runs.
    QStringList takeRuns() { return std::exchange(runs, {}); }
    /// The controls a running survey must keep the user from.
    QList<QWidget*> guarded() const
    {
        return { form.Edit1, form.BitBtn1, form.BitBtn2, form.FloatSpinEdit1, form.RadioButton1,
            form.RadioButton2, form.RadioButton3 };
    }
};

} // namespace splitmere::testing
