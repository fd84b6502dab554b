// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/folderdrop.h"

#include "ui/dialogs.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

namespace splitmere {

// Lets watched widgets accept a dragged folder by filtering their events ahead of them. Enter,
// move and drop all go through the same test, so a drag is accepted only while its data would also
// pass as a drop. Anything else is returned unhandled and reaches the widget as usual.
QString DroppedFolder(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().first();
    if (!url.isLocalFile())
        return {};
    const QFileInfo folder(url.toLocalFile());
    if (!folder.isDir())
        return {};
    // Cleaning resolves dots and doubled slashes: "/data/photos/../music/" comes out as
    // "/data/music".
    return ChosenFolderPath(QDir::cleanPath(folder.absoluteFilePath()));
}

void FolderDrop::watch(QWidget* widget)
{
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

bool FolderDrop::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (DroppedFolder(drag->mimeData()).isEmpty())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QString folder = DroppedFolder(drop->mimeData());
        if (folder.isEmpty())
            return false;
        drop->acceptProposedAction();
        emit folderDropped(folder);
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace splitmere
