// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window tests do over and over: make fixture files, survey a folder, copy a plan.

#include "fakes.h"
#include "ui/tform1.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

namespace splitmere::testing {

/// A file of content at path, its folders made.
inline void WriteFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

/// A file of size bytes at path, its folders made: a hole, so that a large size costs no disk.
inline void WriteSparseFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
}

/// Four top folders of 600,000, 600,000, 300,000 and 300,000 bytes: first-fit takes two folders
/// of 1 MB (c/ goes back beside a/), the listing order three.
inline void WriteFourGroups(const QTemporaryDir& source)
{
    for (const auto& [folder, bytes] :
        { std::pair { "a", 600000 }, { "b", 600000 }, { "c", 300000 }, { "d", 300000 } })
        WriteSparseFile(source.filePath(QLatin1String(folder) + QStringLiteral("/f")), bytes);
}

inline QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

/// Has the window survey folder, picked in its chooser: whether the survey finished in time.
inline bool Survey(TForm1& form, FakeChooser& chooser, const QString& folder)
{
    chooser.next = folder;
    QSignalSpy finished(&form, &TForm1::surveyFinished);
    form.BitBtn1Click();
    return finished.wait(30000);
}

/// Has the window copy its plan to folder, picked in its chooser: whether the copy finished in
/// time.
inline bool CopyTo(TForm1& form, FakeChooser& chooser, const QString& folder)
{
    chooser.next = folder;
    QSignalSpy finished(&form, &TForm1::copyFinished);
    form.BitBtn2Click();
    return finished.wait(30000);
}

} // namespace splitmere::testing
