#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

#include "CoverPixmapCache.h"
#include "CoverResult.h"
#include "ResultRecords.h"

// One row of the library screen: a book, or a group (author, series, tag)
// whose count text stands in the author field.
struct BookModelRow {
    qint64 id = -1;
    QString title;
    QString author;
    QString path; // the cover key; empty for rows without a cover
    QString series;
    double seriesIndex = 0;
    QString tags;
};

// The single read-only model behind the grid and the list. It keeps two
// ready-to-paint pictures per cover key, for the keys on screen and those
// painted most recently up to a byte limit, and asks for missing ones through
// coverNeeded; the store answers later with applyCovers, from its caches when
// they hold them.
class BookModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        TitleRole = Qt::UserRole + 1,
        AuthorRole,
        PathRole,
        TileCoverRole,
        IdRole,
        SeriesRole,
        SeriesIndexRole,
        TagsRole,
    };

    // Height of the list picture, scaled once when a cover arrives.
    static constexpr int ListPictureHeight = 180;

    // The pictures' byte limit is set only by tests; pictures of the rows on
    // screen are kept beyond it.
    explicit BookModel(QObject* parent = nullptr, qint64 pictureLimitBytes = CoverPixmapCache::DefaultLimit);
    ~BookModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    void setBooks(const QList<BookItem>& books);
    void setGroups(const QStringList& names, const QStringList& countTexts, const QList<qint64>& ids,
                   const QStringList& paths);
    void applyCovers(const QList<CoverResult>& covers);

    qint64 idAt(int row) const;
    BookItem bookAt(int row) const;

signals:
    void coverNeeded(const QString& path) const;

private:
    QVariant picture(const BookModelRow& row, int role) const;

    QList<BookModelRow> m_rows;
    // Painting marks a key as used, so the pictures change inside data().
    mutable CoverPixmapCache m_pixmaps;
};
