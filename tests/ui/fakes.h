#pragma once

#include "ui/dialogs.h"

#include <QStringList>

namespace splitmere::testing {

class FakeChooser : public FolderChooser
{
public:
    bool execute() override
    {
        ++shown;
        if (next.isEmpty())
            return false;
        folder = next;
        return true;
    }
    QString fileName() const override { return folder; }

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

} // namespace splitmere::testing
