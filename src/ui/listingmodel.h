// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/survey/directorylisting.h"

#include <QAbstractListModel>

namespace splitmere {

/// The survey's directory listing as list entries ("path bytes"), for the hidden list box.
class ListingModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ListingModel(QObject* parent = nullptr);

    const DirectoryListing& listing() const { return m_listing; }
    /// Empties the listing and switches its sorting off.
    void clear();
    void replace(DirectoryListing listing);
    void setSorted(bool on);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    DirectoryListing m_listing;
};

} // namespace splitmere
