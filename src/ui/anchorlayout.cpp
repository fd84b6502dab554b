// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/anchorlayout.h"

#include "ui/unitradio.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <algorithm>

namespace splitmere {

// Turns stored design rectangles into real geometries. For each child of a container, the
// rectangle first grows to fit its text at the current font, then moves or stretches by how far
// the container differs from its design size. A container passed to watch() is laid out at once
// and again on every resize, through the event filter. Each pass starts from the design rectangles
// and never from the current geometry, so repeated resizes add up no error. Since place() only
// records, widgets are placed before their container is watched.
AnchorLayout::AnchorLayout(QWidget* root, QSize designClientSize)
    : m_root(root)
    , m_designClientSize(designClientSize)
{
}

void AnchorLayout::setClientArea(std::function<QRect()> clientArea)
{
    m_clientArea = std::move(clientArea);
}

void AnchorLayout::place(QWidget* widget, QRect design, Qt::Edges anchors)
{
    m_anchored.push_back({ widget, design, anchors });
}

void AnchorLayout::watch(QWidget* container)
{
    container->installEventFilter(this);
    layoutChildren(container);
}

QRect AnchorLayout::clientArea(QWidget* container) const
{
    if (container == m_root)
        return m_clientArea ? m_clientArea() : m_root->rect();
    // Group boxes keep their title and frame out of the contents rectangle.
    return container->contentsRect();
}

QSize AnchorLayout::designSize(QWidget* container) const
{
    if (container == m_root)
        return m_designClientSize;
    for (const Anchored& item : m_anchored)
        if (item.widget == container)
            return item.design.size();
    // A container that was never placed counts as being at its design size: dx and dy come out 0
    // and its children keep their designed positions.
    return container->size();
}

QSize AnchorLayout::currentSize(QWidget* container) const
{
    // The root is measured by its client area, as m_designClientSize is; a placed container by its
    // outer size, as its design rectangle is. Mixing the two would shift anchored children by the
    // frame's thickness.
    return container == m_root ? clientArea(container).size() : container->size();
}

void AnchorLayout::layoutChildren(QWidget* container)
{
    const QRect client = clientArea(container);
    const QSize design = designSize(container);
    const QSize now = currentSize(container);
    // A group designed 300 wide and now 360 gives dx = 60: a child anchored right only moves by
    // 60, one anchored left and right gets 60 wider. Below the design size both values are
    // negative.
    const int dx = now.width() - design.width();
    const int dy = now.height() - design.height();
    for (const Anchored& item : m_anchored) {
        if (item.widget->parentWidget() != container)
            continue;
        QRect r = item.design;
        if (auto* label = qobject_cast<QLabel*>(item.widget)) {
            const QSize hint = label->sizeHint();
            r.setHeight(std::max(r.height(), hint.height()));
            // QRect::right() is the last pixel inside, hence the + 1: with right() at 99 and a
            // hint of 40, left becomes 60 and the width exactly 40.
            if (label->alignment() & Qt::AlignRight)
                r.setLeft(r.right() + 1 - hint.width());
            else
                r.setWidth(hint.width());
        } else if (qobject_cast<UnitRadio*>(item.widget)) {
            // Wider than designed at a larger font: grow to the left, where the gaps are.
            const QSize hint = item.widget->sizeHint();
            r.setHeight(std::max(r.height(), hint.height()));
            if (hint.width() > r.width())
                r.setLeft(r.right() + 1 - hint.width());
        } else if (!qobject_cast<QGroupBox*>(item.widget) && !qobject_cast<QTableView*>(item.widget)
            && !qobject_cast<QListView*>(item.widget)) {
            r.setHeight(std::max(r.height(), item.widget->minimumSizeHint().height()));
        }
        if (item.anchors.testFlag(Qt::RightEdge)) {
            if (item.anchors.testFlag(Qt::LeftEdge))
                r.setWidth(r.width() + dx);
            else
                r.translate(dx, 0);
        }
        if (item.anchors.testFlag(Qt::BottomEdge)) {
            if (item.anchors.testFlag(Qt::TopEdge))
                r.setHeight(r.height() + dy);
            else
                r.translate(0, dy);
        }
        // The "..." buttons are taller than the row the group's frame leaves them; kept inside
        // it they are drawn whole instead of under the frame's bottom edge.
        if (container != m_root && qobject_cast<QPushButton*>(item.widget))
            r.setBottom(std::min(r.bottom(), client.height() - 1));
        // setGeometry counts from the parent's corner, the design from its client area, so the
        // offset is added last.
        item.widget->setGeometry(r.translated(client.topLeft()));
    }
}

bool AnchorLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        if (auto* container = qobject_cast<QWidget*>(watched))
            layoutChildren(container);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace splitmere
