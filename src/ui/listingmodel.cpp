// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/listingmodel.h"

namespace splitmere {

// Presents a directory listing to Qt's views as a flat list of text rows. Changes to the listing
// are wrapped in a model reset, so that views drop their old indexes, and the text of a row is
// built only when a view asks for it.
ListingModel::ListingModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

void ListingModel::clear()
{
    beginResetModel();
    m_listing.clear();
    m_listing.setSorted(false);
    endResetModel();
}

void ListingModel::replace(DirectoryListing listing)
{
    beginResetModel();
    m_listing = std::move(listing);
    endResetModel();
}

void ListingModel::setSorted(bool on)
{
    // Views of a million rows take their time over a reset; one that changes nothing is skipped.
    if (on == m_listing.sorted())
        return;
    beginResetModel();
    m_listing.setSorted(on);
    endResetModel();
}

int ListingModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is an entry of the list, and entries have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_listing.count());
}

QVariant ListingModel::data(const QModelIndex& index, int role) const
{
    // The valid index is checked first, so the row is not negative when it is cast to an unsigned
    // type.
    if (role != Qt::DisplayRole || !index.isValid()
        || static_cast<std::size_t>(index.row()) >= m_listing.count())
        return {};
    const std::string text = m_listing.entryText(static_cast<std::size_t>(index.row()));
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace splitmere
