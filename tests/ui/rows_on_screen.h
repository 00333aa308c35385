#pragma once

// Which rows of a view are on screen, and which of them lack their grid
// picture, read without asking the store for anything.

#include <QAbstractItemModel>
#include <QListView>
#include <QPixmap>
#include <QSignalBlocker>

#include "BookModel.h"

// Rows of the view that are at least partly on screen.
inline QList<int> rowsOnScreen(const QListView& view)
{
    QList<int> rows;
    const QRect screen = view.viewport()->rect();
    for (int row = 0; row < view.model()->rowCount(); ++row)
        if (view.visualRect(view.model()->index(row, 0)).intersects(screen))
            rows.append(row);
    return rows;
}

inline int rowsWithoutPicture(QAbstractItemModel& model, const QList<int>& rows)
{
    const QSignalBlocker quiet(&model);
    int missing = 0;
    for (int row : rows)
        missing += model.index(row, 0).data(BookModel::TileCoverRole).value<QPixmap>().isNull() ? 1 : 0;
    return missing;
}
