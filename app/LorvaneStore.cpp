#include "LorvaneStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

#include "CoreClient.h"
#include "CoverDiskCache.h"
#include "CoverFetch.h"
#include "SortTrace.h"
#include "lorvane_ffi.h"

namespace {

const QString KindRoot = QStringLiteral("root");
const QString KindDrill = QStringLiteral("drill");
const QString KindSearch = QStringLiteral("search");
const QString KindDetail = QStringLiteral("detail");

// Pool threads other than cover fetches that may run at once: a load, a
// device call, a dialog's call and one spare.
constexpr int OtherPoolWork = 4;

// Cover fetches block their pool thread inside the core. Qt sizes its global
// pool by the cores, two on a small machine, where six fetches would hold
// back every load and device call; the pool gets room for all of them.
void makeRoomInGlobalPool()
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int wanted = LorvaneStore::CoverFetchLimit + OtherPoolWork;
    if (pool->maxThreadCount() < wanted)
        pool->setMaxThreadCount(wanted);
}

QString compactJson(const QJsonValue& value)
{
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // A lone number, text or null: written inside an array, brackets dropped.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

char* callBrowse(const QByteArray& source, const QString& mode, bool descending, bool byAuthor)
{
    return lorvane_browse(source.constData(), mode.toUtf8().constData(), descending, byAuthor);
}

char* callSearch(const QByteArray& source, const QJsonObject& params)
{
    const QByteArray text = QJsonDocument(params).toJson(QJsonDocument::Compact);
    return lorvane_search(source.constData(), text.constData());
}

} // namespace

LorvaneStore::LorvaneStore(QObject* parent, qint64 memoryCoverLimit)
    : QObject(parent)
    , m_memoryCovers(memoryCoverLimit)
    , m_diskCovers(std::make_shared<CoverDiskCache>(coverCacheDir(), CoverDiskLimit))
{
    m_settings = loadSettings();
    makeRoomInGlobalPool();
    connect(&m_loadWatcher, &QFutureWatcherBase::finished, this, &LorvaneStore::onLoaded);
    connect(&m_model, &BookModel::coverNeeded, this, &LorvaneStore::onCoverNeeded);
}

LorvaneStore::~LorvaneStore() = default;

BookModel* LorvaneStore::model()
{
    return &m_model;
}

const AppSettings& LorvaneStore::settings() const
{
    return m_settings;
}

LorvaneStore::Mode LorvaneStore::mode() const
{
    return m_mode;
}

LorvaneStore::Sort LorvaneStore::sort() const
{
    return m_sort;
}

// --- View state -------------------------------------------------------------

void LorvaneStore::nextGeneration()
{
    ++m_generation;
    // Covers that waited for a fetch slot belong to the view being left.
    m_waitingCovers.clear();
    m_waitingSet.clear();
}

QString LorvaneStore::currentViewKind() const
{
    if (m_inSearch)
        return KindSearch;
    if (!m_drillKind.isEmpty())
        return KindDrill;
    return KindRoot;
}

void LorvaneStore::reload(bool fresh)
{
    m_inSearch = false;
    m_drillKind.clear();
    m_fresh = fresh;
    nextGeneration();
    startLoad(KindRoot, QString());
}

void LorvaneStore::setMode(Mode m)
{
    m_mode = m;
    m_sort = Sort::ByAuthor;
    m_inSearch = false;
    m_drillKind.clear();
    m_fresh = false;
    nextGeneration();
    startLoad(KindRoot, QString());
}

void LorvaneStore::setSort(Sort s)
{
    m_sort = s;
    nextGeneration();
    sortTrace(QStringLiteral("setsort gen=%1").arg(m_generation));
    startLoad(currentViewKind(), QString());
}

void LorvaneStore::drillAuthor(qlonglong id, const QString& title)
{
    m_drillKind = QStringLiteral("author");
    m_drillId = id;
    m_drillTitle = title;
    m_inSearch = false;
    nextGeneration();
    startLoad(KindDrill, QString());
}

void LorvaneStore::drillSeries(qlonglong id, const QString& title)
{
    m_drillKind = QStringLiteral("series");
    m_drillId = id;
    m_drillTitle = title;
    m_inSearch = false;
    nextGeneration();
    startLoad(KindDrill, QString());
}

void LorvaneStore::drillTag(const QString& tag)
{
    m_drillKind = QStringLiteral("tag");
    m_drillTag = tag;
    m_inSearch = false;
    nextGeneration();
    startLoad(KindDrill, QString());
}

void LorvaneStore::exitDrill()
{
    m_drillKind.clear();
}

void LorvaneStore::exitSearch()
{
    m_inSearch = false;
}

void LorvaneStore::runSearch(const QJsonObject& params)
{
    m_searchParams = params;
    m_inSearch = true;
    m_drillKind.clear();
    nextGeneration();
    startLoad(KindSearch, QString());
}

void LorvaneStore::requestDetail(qlonglong id)
{
    startLoad(KindDetail, QString::number(id));
}

QString LorvaneStore::countsText() const
{
    if (m_inSearch)
        return QStringLiteral("%1 results").arg(m_searchBookCount);
    const int rows = m_model.rowCount();
    if (!m_drillKind.isEmpty())
        return QStringLiteral("%1 books").arg(rows);
    switch (m_mode) {
    case Mode::Books:
        return QStringLiteral("%1 books").arg(rows);
    case Mode::Authors:
        return QStringLiteral("%1 authors").arg(rows);
    case Mode::Series:
        return QStringLiteral("%1 series").arg(rows);
    case Mode::Tags:
        return QStringLiteral("%1 tags").arg(rows);
    }
    return QString();
}

bool LorvaneStore::showingBooks() const
{
    return m_inSearch || !m_drillKind.isEmpty() || m_mode == Mode::Books;
}

void LorvaneStore::setSettings(const AppSettings& settings)
{
    m_settings = settings;
}

void LorvaneStore::saveViewState(const QString& viewMode)
{
    m_settings.browseMode = static_cast<int>(m_mode);
    m_settings.sortOrder = static_cast<int>(m_sort);
    m_settings.viewMode = viewMode;
    saveSettings(m_settings);
}

void LorvaneStore::presetModeSort(Mode mode, Sort sort)
{
    m_mode = mode;
    m_sort = sort;
}

// --- Loads ------------------------------------------------------------------

void LorvaneStore::startLoad(const QString& kind, const QString& key)
{
    if (m_loading) {
        // Nothing starts beside the running load; onLoaded takes these up.
        if (kind == KindDetail)
            m_pendingDetailKey = key;
        else
            m_viewLoadWanted = true;
        return;
    }
    m_loading = true;
    emit loadingChanged(true);
    launchLoad(kind, key);
}

void LorvaneStore::launchLoad(const QString& kind, const QString& key)
{
    const QString source = librarySourceJson(m_settings, m_fresh);
    m_fresh = false;
    const int sort = static_cast<int>(m_sort);
    const int mode = static_cast<int>(m_mode);
    const QJsonObject params = m_searchParams;

    QString loadKey = key;
    if (kind == KindDrill) {
        if (m_drillKind == QLatin1String("author"))
            loadKey = QStringLiteral("author_books:%1").arg(m_drillId);
        else if (m_drillKind == QLatin1String("series"))
            loadKey = QStringLiteral("series_books:%1").arg(m_drillId);
        else if (m_drillKind == QLatin1String("tag"))
            loadKey = m_drillTag;
    }

    m_loadGeneration = m_generation;
    m_loadWatcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                              [=] { return runLoad(source, kind, loadKey, sort, mode, params); }));
}

LorvaneStore::LoadResult LorvaneStore::runLoad(const QString& sourceJson, const QString& kind, const QString& key,
                                               int sort, int mode, const QJsonObject& searchParams)
{
    LoadResult result;
    result.kind = kind;

    const bool descending = sort == 2 || sort == 4;
    const bool byAuthor = sort == 0;
    const bool byDate = sort == 3 || sort == 4;
    const QByteArray source = sourceJson.toUtf8();

    char* answer = nullptr;
    if (kind == KindRoot) {
        switch (mode) {
        case 0:
            answer = lorvane_books(source.constData(), "", descending, byAuthor, byDate);
            break;
        case 1:
            answer = callBrowse(source, QStringLiteral("authors"), descending, false);
            break;
        case 2:
            answer = callBrowse(source, QStringLiteral("series"), descending, byAuthor);
            break;
        default:
            answer = callBrowse(source, QStringLiteral("tags"), descending, false);
            break;
        }
    } else if (kind == KindDrill) {
        if (key.startsWith(QLatin1String("author_books:")) || key.startsWith(QLatin1String("series_books:"))) {
            answer = callBrowse(source, key, descending, byAuthor);
        } else {
            QJsonObject params;
            params.insert(QStringLiteral("tag"), key);
            params.insert(QStringLiteral("sort_descending"), descending);
            answer = callSearch(source, params);
        }
    } else if (kind == KindSearch) {
        QJsonObject params = searchParams;
        params.insert(QStringLiteral("sort_descending"), descending);
        answer = callSearch(source, params);
    } else if (kind == KindDetail) {
        answer = lorvane_book_detail(source.constData(), key.toLongLong());
    }

    QJsonValue payload;
    QString error;
    if (parseEnvelope(answer, payload, error))
        result.payloadJson = compactJson(payload);
    else
        result.error = error;
    return result;
}

void LorvaneStore::onLoaded()
{
    const LoadResult result = m_loadWatcher.result();

    // Rows loaded for a view the user has since left are set aside; the
    // load for the current view starts below. A detail is the same book
    // whatever the view.
    if (result.kind == KindDetail || m_loadGeneration == m_generation)
        applyLoad(result);

    if (m_viewLoadWanted) {
        m_viewLoadWanted = false;
        launchLoad(currentViewKind(), QString());
        return;
    }
    if (!m_pendingDetailKey.isEmpty()) {
        launchLoad(KindDetail, std::exchange(m_pendingDetailKey, QString()));
        return;
    }
    m_loading = false;
    emit loadingChanged(false);
}

void LorvaneStore::applyLoad(const LoadResult& result)
{
    if (!result.error.isEmpty()) {
        sortTrace(QStringLiteral("applyLoad kind=%1 ERROR %2").arg(result.kind, result.error.left(100)));
        emit dbError(result.error);
        return;
    }

    const QJsonDocument document = QJsonDocument::fromJson(result.payloadJson.toUtf8());
    if (document.isNull())
        return;
    const QJsonValue payload = document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object());

    if (result.kind == KindDetail) {
        emit detailReady(detailItemFromJson(payload.toObject()));
        return;
    }

    if (result.kind == KindRoot) {
        switch (m_mode) {
        case Mode::Books:
            m_model.setBooks(bookItemsFromJson(payload));
            break;
        case Mode::Authors:
        case Mode::Series: {
            const QList<GroupItem> groups = groupItemsFromJson(payload);
            QStringList names, countTexts, paths;
            QList<qint64> ids;
            for (const GroupItem& group : groups) {
                names.append(group.name);
                countTexts.append(group.countText);
                ids.append(group.id);
                paths.append(group.firstBookPath);
            }
            m_model.setGroups(names, countTexts, ids, paths);
            break;
        }
        default: {
            const QList<TagItem> tags = tagItemsFromJson(payload);
            QStringList names, countTexts;
            QList<qint64> ids;
            for (const TagItem& tag : tags) {
                names.append(tag.name);
                countTexts.append(tag.countText);
                ids.append(tag.id);
            }
            // Tags have no cover.
            m_model.setGroups(names, countTexts, ids, QStringList(names.size(), QString()));
            break;
        }
        }
    } else if (result.kind == KindDrill || result.kind == KindSearch) {
        const QList<BookItem> books = bookItemsFromJson(payload);
        if (result.kind == KindSearch)
            m_searchBookCount = static_cast<int>(books.size());
        m_model.setBooks(books);
    }

    emit countsChanged(countsText());
}

// --- Covers -----------------------------------------------------------------

void LorvaneStore::onCoverNeeded(const QString& path)
{
    // Runs inside the model's data() while a view paints: every answer
    // reaches the model later, through the batch.
    if (path.isEmpty() || m_coversInFlight.contains(path)) {
        sortTrace(QStringLiteral("need skip gen=%1 active=%2 %3").arg(m_generation).arg(m_activeFetches).arg(path));
        return;
    }
    if (m_memoryCovers.contains(path)) {
        sortTrace(QStringLiteral("need memhit gen=%1 %2").arg(m_generation).arg(path));
        onCoverBatch(path, m_memoryCovers.value(path));
        return;
    }
    QByteArray bytes;
    if (m_diskCovers->lookup(path, bytes)) {
        const QImage image = QImage::fromData(bytes);
        if (!image.isNull()) {
            sortTrace(QStringLiteral("need diskhit gen=%1 %2").arg(m_generation).arg(path));
            onCoverBatch(path, image);
            return;
        }
        sortTrace(QStringLiteral("need diskcorrupt gen=%1 %2").arg(m_generation).arg(path));
    }
    if (m_activeFetches < CoverFetchLimit) {
        sortTrace(QStringLiteral("need fetch gen=%1 %2").arg(m_generation).arg(path));
        fetchCover(path, m_generation);
        return;
    }
    sortTrace(QStringLiteral("need coalesce gen=%1 active=%2 %3").arg(m_generation).arg(m_activeFetches).arg(path));
    // Waits for a free slot: a round of fetches that brings no picture
    // repaints nothing, so the row would not ask again by itself.
    if (!m_waitingSet.contains(path)) {
        m_waitingSet.insert(path);
        m_waitingCovers.append(path);
    }
}

void LorvaneStore::fetchCover(const QString& path, int fetchGeneration)
{
    m_coversInFlight.insert(path);
    ++m_activeFetches;
    m_waitingSet.remove(path);

    const QString source = librarySourceJson(m_settings, false);
    // The task holds the disk cache, never the store: it may end after the
    // store is gone.
    std::shared_ptr<CoverDiskCache> diskCache = m_diskCovers;
    QFuture<CoverResult> future = QtConcurrent::run(
        QThreadPool::globalInstance(), [diskCache, source, path] { return fetchCoverImage(*diskCache, source, path); });

    auto* watcher = new QFutureWatcher<CoverResult>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, fetchGeneration] { fetchCoverFinished(watcher, fetchGeneration); });
    watcher->setFuture(future);
}

void LorvaneStore::fetchCoverFinished(QFutureWatcher<CoverResult>* watcher, int fetchGeneration)
{
    const CoverResult result = watcher->result();
    watcher->deleteLater();

    m_coversInFlight.remove(result.first);
    --m_activeFetches;
    sortTrace(QStringLiteral("done null=%1 gen=%2 cur=%3 %4")
                  .arg(result.second.isNull() ? 1 : 0)
                  .arg(fetchGeneration)
                  .arg(m_generation)
                  .arg(result.first));

    // A cover of a view already left stays out of memory and the model; its
    // file is on disk for the next time it is asked for.
    if (fetchGeneration == m_generation)
        onCoverBatch(result.first, result.second);

    serveWaitingCovers();
}

void LorvaneStore::serveWaitingCovers()
{
    // Newest first: the rows on screen ask on every repaint, so they are the
    // latest; rows scrolled past wait behind them.
    while (m_activeFetches < CoverFetchLimit && !m_waitingCovers.isEmpty()) {
        const QString path = m_waitingCovers.takeLast();
        if (m_waitingSet.remove(path))
            onCoverNeeded(path);
    }
}

void LorvaneStore::onCoverBatch(const QString& path, const QImage& img)
{
    if (img.isNull()) {
        sortTrace(QStringLiteral("batch nullimg %1").arg(path));
        return;
    }
    m_memoryCovers.insert(path, img);
    m_pendingBatch.append({path, img});
    if (!m_flushScheduled) {
        m_flushScheduled = true;
        QTimer::singleShot(CoverBatchDelayMs, this, &LorvaneStore::flushCovers);
    }
}

void LorvaneStore::flushCovers()
{
    m_flushScheduled = false;
    if (m_pendingBatch.isEmpty())
        return;
    m_model.applyCovers(std::exchange(m_pendingBatch, {}));
}

// The store's meta-object code is compiled here rather than with the rest of
// the library's, so code that uses only the book model links no core.
#include "moc_LorvaneStore.cpp"
