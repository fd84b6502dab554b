// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

class QMimeData;

namespace splitmere {

/// The one local folder a drag carries, as the chooser would give it; empty for anything else
/// (files, several folders, remote places, text).
QString DroppedFolder(const QMimeData* data);

/// Takes folders dragged from the file manager onto the widgets it watches, which otherwise
/// would take the drop as text.
class FolderDrop : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    void watch(QWidget* widget);

signals:
    void folderDropped(const QString& folder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace splitmere
