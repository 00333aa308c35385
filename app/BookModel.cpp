/*
 * Serves book or group rows to Qt views and joins them with cover pictures looked up by path.
 * Filling the model replaces the rows and empties the picture cache within one reset. Painting
 * then misses the cache and emits coverNeeded, and applyCovers later stores the pictures and
 * announces the change so that views ask again.
 */
#include "BookModel.h"

BookModel::BookModel(QObject* parent, qint64 pictureLimitBytes)
    : QAbstractListModel(parent)
    , m_pixmaps(pictureLimitBytes)
{
}

BookModel::~BookModel() = default;

int BookModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant BookModel::data(const QModelIndex& index, int role) const
{
    if (!index.model() || index.row() < 0 || index.column() < 0 || index.row() >= m_rows.size())
        return {};
    const BookModelRow& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
        return row.title;
    case Qt::DecorationRole:
    case TileCoverRole:
        return picture(row, role);
    case AuthorRole:
        return row.author;
    case PathRole:
        return row.path;
    case IdRole:
        return QVariant::fromValue<qlonglong>(row.id);
    case SeriesRole:
        return row.series;
    case SeriesIndexRole:
        return row.seriesIndex;
    case TagsRole:
        return row.tags;
    default:
        return {};
    }
}

QVariant BookModel::picture(const BookModelRow& row, int role) const
{
    // The tile and list pictures share the path as key, so the role alone picks between them.
    const QPixmap* found = role == TileCoverRole ? m_pixmaps.tile(row.path) : m_pixmaps.list(row.path);
    if (found)
        return *found;
    // Asked again on every paint until the picture arrives (also after it
    // was dropped while off screen); the store drops repeats it is already
    // working on.
    if (!row.path.isEmpty())
        emit coverNeeded(row.path);
    return {};
}

void BookModel::setBooks(const QList<BookItem>& books)
{
    beginResetModel();
    m_rows.clear();
    m_pixmaps.clear();
    m_rows.reserve(books.size());
    for (const BookItem& book : books)
        m_rows.append({book.id, book.title, book.author, book.path, book.series, book.seriesIndex, book.tags});
    endResetModel();
}

// The names set the number of rows and the other lists may be shorter: with three names and two
// ids, the third row gets id -1. Missing count texts and paths become empty, and an empty path
// asks for no cover.
void BookModel::setGroups(const QStringList& names, const QStringList& countTexts, const QList<qint64>& ids,
                          const QStringList& paths)
{
    beginResetModel();
    m_rows.clear();
    m_pixmaps.clear();
    m_rows.reserve(names.size());
    for (qsizetype i = 0; i < names.size(); ++i) {
        BookModelRow row;
        row.title = names.at(i);
        row.author = countTexts.value(i);
        row.id = i < ids.size() ? ids.at(i) : -1;
        row.path = paths.value(i);
        m_rows.append(row);
    }
    endResetModel();
}

void BookModel::applyCovers(const QList<CoverResult>& covers)
{
    // Without rows the range signalled at the end would have no valid last index, so covers
    // arriving then are dropped.
    if (covers.isEmpty() || m_rows.isEmpty())
        return;
    QList<CoverPixmapCache::Pictures> batch;
    batch.reserve(covers.size());
    for (const CoverResult& cover : covers) {
        if (cover.first.isEmpty() || cover.second.isNull())
            continue;
        // Scaling once here spares each paint the work: a 400 x 600 cover gives a 120 x 180 list
        // picture.
        batch.append({cover.first, QPixmap::fromImage(cover.second),
                      QPixmap::fromImage(cover.second.scaledToHeight(ListPictureHeight, Qt::SmoothTransformation))});
    }
    m_pixmaps.insertBatch(batch);
    // The whole range is signalled because covers are known by path, not by row, and several rows
    // may share a path.
    emit dataChanged(index(0), index(static_cast<int>(m_rows.size()) - 1), {TileCoverRole, Qt::DecorationRole});
}

qint64 BookModel::idAt(int row) const
{
    // Also -1 for a group row that was given no id, so the result alone does not tell the two
    // cases apart.
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).id : -1;
}

BookItem BookModel::bookAt(int row) const
{
    BookItem book;
    // Out of range gives a default BookItem. For a group row the author field carries its count
    // text.
    if (row < 0 || row >= m_rows.size())
        return book;
    const BookModelRow& r = m_rows.at(row);
    book.id = r.id;
    book.title = r.title;
    book.author = r.author;
    book.path = r.path;
    book.series = r.series;
    book.seriesIndex = r.seriesIndex;
    book.tags = r.tags;
    return book;
}
