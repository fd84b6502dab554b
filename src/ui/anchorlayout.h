// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QRect>
#include <functional>
#include <vector>

class QWidget;

namespace splitmere {

/// Lays out widgets at their design rectangles inside a client area, each moved or stretched with
/// the edges it is anchored to as its container outgrows the design size. Labels and unit radios
/// take the room their text needs at the user's font. Containers are laid out again on resize.
class AnchorLayout : public QObject
{
    Q_OBJECT
public:
    /// root holds the design's client area, designClientSize its size at design time. By default
    /// the client area is the whole of root; setClientArea narrows it (below a menu bar, say).
    AnchorLayout(QWidget* root, QSize designClientSize);

    void setClientArea(std::function<QRect()> clientArea);
    /// design is relative to the client area of widget's parent: the root's, or the contents
    /// rectangle of a placed container such as a group box.
    void place(QWidget* widget, QRect design, Qt::Edges anchors = Qt::TopEdge | Qt::LeftEdge);
    /// Lays out container's placed children and keeps doing so whenever it is resized.
    void watch(QWidget* container);
    void layoutChildren(QWidget* container);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Anchored
    {
        QWidget* widget;
        QRect design;
        Qt::Edges anchors;
    };

    QRect clientArea(QWidget* container) const;
    /// The container's size at design time and now, measured alike.
    QSize designSize(QWidget* container) const;
    QSize currentSize(QWidget* container) const;

    QWidget* m_root;
    QSize m_designClientSize;
    std::function<QRect()> m_clientArea;
    std::vector<Anchored> m_anchored;
};

} // namespace splitmere
