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

// The longest the GUI thread reads rows in one turn of the event loop.
constexpr int RowsSliceMs = 8;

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

// The three flags every load passes to the core for a sort order.
struct SortFlags {
    bool descending = false;
    bool byAuthor = false;
    bool byDate = false;
};

SortFlags sortFlags(LorvaneStore::Sort sort)
{
    using Sort = LorvaneStore::Sort;
    switch (sort) {
    case Sort::ByAuthor:
        return {false, true, false};
    case Sort::AtoZ:
        return {false, false, false};
    case Sort::ZtoA:
        return {true, false, false};
    case Sort::Newest:
        return {false, false, true};
    case Sort::Oldest:
        return {true, false, true};
    }
    return {};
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

MemoryReturn& LorvaneStore::memoryReturn()
{
    return m_memoryReturn;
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

LoadKind LorvaneStore::currentViewKind() const
{
    if (m_inSearch)
        return LoadKind::Search;
    if (m_drillKind != DrillKind::None)
        return LoadKind::Drill;
    return LoadKind::Root;
}

void LorvaneStore::reload(bool fresh)
{
    m_inSearch = false;
    m_drillKind = DrillKind::None;
    m_fresh = fresh;
    nextGeneration();
    startLoad(LoadKind::Root, QString());
}

void LorvaneStore::setMode(Mode m)
{
    m_mode = m;
    m_sort = Sort::ByAuthor;
    m_inSearch = false;
    m_drillKind = DrillKind::None;
    m_fresh = false;
    nextGeneration();
    startLoad(LoadKind::Root, QString());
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
    m_drillKind = DrillKind::Author;
    m_drillId = id;
    m_drillTitle = title;
    m_inSearch = false;
    nextGeneration();
    startLoad(LoadKind::Drill, QString());
}

void LorvaneStore::drillSeries(qlonglong id, const QString& title)
{
    m_drillKind = DrillKind::Series;
    m_drillId = id;
    m_drillTitle = title;
    m_inSearch = false;
    nextGeneration();
    startLoad(LoadKind::Drill, QString());
}

void LorvaneStore::drillTag(const QString& tag)
{
    m_drillKind = DrillKind::Tag;
    m_drillTag = tag;
    m_inSearch = false;
    nextGeneration();
    startLoad(LoadKind::Drill, QString());
}

void LorvaneStore::exitDrill()
{
    m_drillKind = DrillKind::None;
}

void LorvaneStore::exitSearch()
{
    m_inSearch = false;
}

void LorvaneStore::runSearch(const QJsonObject& params)
{
    m_searchParams = params;
    m_inSearch = true;
    m_drillKind = DrillKind::None;
    nextGeneration();
    startLoad(LoadKind::Search, QString());
}

void LorvaneStore::requestDetail(qlonglong id)
{
    startLoad(LoadKind::Detail, QString::number(id));
}

QString LorvaneStore::countsText() const
{
    return countsTextFor({m_inSearch, m_drillKind, m_mode});
}

QString LorvaneStore::countsTextFor(const CountsView& view) const
{
    if (view.inSearch)
        return QStringLiteral("%1 results").arg(m_searchBookCount);
    const int rows = m_model.rowCount();
    if (view.drillKind != DrillKind::None)
        return QStringLiteral("%1 books").arg(rows);
    switch (view.mode) {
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
    return m_inSearch || m_drillKind != DrillKind::None || m_mode == Mode::Books;
}

LorvaneStore::RowKind LorvaneStore::shownRowKind() const
{
    return m_shownRowKind;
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

void LorvaneStore::startLoad(LoadKind kind, const QString& key)
{
    if (m_loading) {
        // Nothing starts beside the running load; onLoaded takes these up.
        if (kind == LoadKind::Detail)
            m_pendingDetailKey = key;
        else
            m_viewLoadWanted = true;
        return;
    }
    m_loading = true;
    noteWork();
    emit loadingChanged(true);
    launchLoad(kind, key);
}

void LorvaneStore::launchLoad(LoadKind kind, const QString& key)
{
    const QString source = librarySourceJson(m_settings, m_fresh);
    m_fresh = false;
    const Sort sort = m_sort;
    const Mode mode = m_mode;
    const QJsonObject params = m_searchParams;

    QString loadKey = key;
    if (kind == LoadKind::Drill) {
        switch (m_drillKind) {
        case DrillKind::Author:
            loadKey = QStringLiteral("author_books:%1").arg(m_drillId);
            break;
        case DrillKind::Series:
            loadKey = QStringLiteral("series_books:%1").arg(m_drillId);
            break;
        case DrillKind::Tag:
            loadKey = m_drillTag;
            break;
        case DrillKind::None:
            break;
        }
    }

    m_loadGeneration = m_generation;
    m_loadWatcher.setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                              [=] { return runLoad(source, kind, loadKey, sort, mode, params); }));
}

LorvaneStore::LoadResult LorvaneStore::runLoad(const QString& sourceJson, LoadKind kind, const QString& key, Sort sort,
                                               Mode mode, const QJsonObject& searchParams)
{
    LoadResult result;
    result.kind = kind;

    const SortFlags flags = sortFlags(sort);
    const QByteArray source = sourceJson.toUtf8();

    char* answer = nullptr;
    switch (kind) {
    case LoadKind::Root:
        switch (mode) {
        case Mode::Books:
            answer = lorvane_books(source.constData(), "", flags.descending, flags.byAuthor, flags.byDate);
            break;
        case Mode::Authors:
            answer = callBrowse(source, QStringLiteral("authors"), flags.descending, false);
            break;
        case Mode::Series:
            answer = callBrowse(source, QStringLiteral("series"), flags.descending, flags.byAuthor);
            break;
        case Mode::Tags:
        default:
            answer = callBrowse(source, QStringLiteral("tags"), flags.descending, false);
            break;
        }
        break;
    case LoadKind::Drill:
        if (key.startsWith(QLatin1String("author_books:")) || key.startsWith(QLatin1String("series_books:"))) {
            answer = callBrowse(source, key, flags.descending, flags.byAuthor);
        } else {
            QJsonObject params;
            params.insert(QStringLiteral("tag"), key);
            params.insert(QStringLiteral("sort_descending"), flags.descending);
            answer = callSearch(source, params);
        }
        break;
    case LoadKind::Search: {
        QJsonObject params = searchParams;
        params.insert(QStringLiteral("sort_descending"), flags.descending);
        answer = callSearch(source, params);
        break;
    }
    case LoadKind::Detail:
        answer = lorvane_book_detail(source.constData(), key.toLongLong());
        break;
    }

    // A detail is read into its record here: a description may be 16 MiB.
    // (An array reads as an empty record, a lone value as none.)
    if (kind == LoadKind::Detail) {
        QJsonValue payload;
        if (parseEnvelope(answer, payload, result.error) && (payload.isObject() || payload.isArray()))
            result.detail = detailItemFromJson(payload.toObject());
        return result;
    }
    // Straight to the payload's compact text: no parsed tree is built here
    // and freed again, and the text is made and let go on this thread.
    if (!parseEnvelopeText(answer, result.payloadJson, result.error))
        result.payloadJson.clear();
    return result;
}

void LorvaneStore::onLoaded()
{
    // Taken out of the future, so the payload goes as soon as it is read.
    LoadResult result = m_loadWatcher.future().takeResult();

    // Rows loaded for a view the user has since left are set aside; the
    // load for the current view starts below. A detail is the same book
    // whatever the view.
    const bool current = result.kind == LoadKind::Detail || m_loadGeneration == m_generation;
    if (current && result.error.isEmpty() && result.kind != LoadKind::Detail) {
        beginRows(result.kind, std::move(result.payloadJson));
        return;
    }
    if (current)
        applyLoad(result);
    finishLoad();
}

void LorvaneStore::finishLoad()
{
    if (m_viewLoadWanted) {
        m_viewLoadWanted = false;
        launchLoad(currentViewKind(), QString());
        return;
    }
    if (!m_pendingDetailKey.isEmpty()) {
        launchLoad(LoadKind::Detail, std::exchange(m_pendingDetailKey, QString()));
        return;
    }
    m_loading = false;
    noteWork();
    emit loadingChanged(false);
}

// What a load or a round of covers frees the allocator keeps for reuse while
// they run; once none runs, it goes back.
void LorvaneStore::noteWork()
{
    m_memoryReturn.setBusy(m_loading || m_activeFetches > 0 || m_flushScheduled);
}

void LorvaneStore::applyLoad(const LoadResult& result)
{
    if (!result.error.isEmpty()) {
        sortTrace(QStringLiteral("applyLoad kind=%1 ERROR %2").arg(loadKindText(result.kind), result.error.left(100)));
        emit dbError(result.error);
        return;
    }
    if (result.kind == LoadKind::Detail && result.detail)
        emit detailReady(*result.detail);
}

// The rows of a root, drill or search load are read as the view stands when
// the load finishes; the records are what the mode then asks for.
void LorvaneStore::beginRows(LoadKind kind, QString payloadJson)
{
    IncrementalRows::Records records = IncrementalRows::Records::Books;
    if (kind == LoadKind::Root && m_mode != Mode::Books)
        records = m_mode == Mode::Authors || m_mode == Mode::Series ? IncrementalRows::Records::Groups
                                                                    : IncrementalRows::Records::Tags;
    m_rowsRead = std::make_unique<IncrementalRows>(records, std::move(payloadJson));
    m_rowsKind = kind;
    m_rowsView = {m_inSearch, m_drillKind, m_mode};
    readRows();
}

// A slice of the rows per turn of the event loop: the window keeps painting
// and answering while a long list is read. Requests made meanwhile wait, as
// during the load itself.
void LorvaneStore::readRows()
{
    if (!m_rowsRead->step(RowsSliceMs)) {
        QTimer::singleShot(0, this, &LorvaneStore::readRows);
        return;
    }
    const std::unique_ptr<IncrementalRows> rows = std::move(m_rowsRead);
    // Text that does not parse changes nothing and says nothing.
    if (rows->parsed())
        applyRows(*rows);
    finishLoad();
}

void LorvaneStore::applyRows(IncrementalRows& rows)
{
    switch (rows.records()) {
    case IncrementalRows::Records::Books: {
        QList<BookItem>& books = rows.books();
        if (m_rowsKind == LoadKind::Search)
            m_searchBookCount = static_cast<int>(books.size());
        m_model.setBooks(books);
        m_shownRowKind = RowKind::Book;
        break;
    }
    case IncrementalRows::Records::Groups: {
        const QList<GroupItem>& groups = rows.groups();
        QStringList names, countTexts, paths;
        QList<qint64> ids;
        names.reserve(groups.size());
        countTexts.reserve(groups.size());
        ids.reserve(groups.size());
        paths.reserve(groups.size());
        for (const GroupItem& group : groups) {
            names.append(group.name);
            countTexts.append(group.countText);
            ids.append(group.id);
            paths.append(group.firstBookPath);
        }
        m_model.setGroups(names, countTexts, ids, paths);
        m_shownRowKind = m_rowsView.mode == Mode::Series ? RowKind::Series : RowKind::Author;
        break;
    }
    case IncrementalRows::Records::Tags: {
        const QList<TagItem>& tags = rows.tags();
        QStringList names, countTexts;
        QList<qint64> ids;
        names.reserve(tags.size());
        countTexts.reserve(tags.size());
        ids.reserve(tags.size());
        for (const TagItem& tag : tags) {
            names.append(tag.name);
            countTexts.append(tag.countText);
            ids.append(tag.id);
        }
        // Tags have no cover.
        m_model.setGroups(names, countTexts, ids, QStringList(names.size(), QString()));
        m_shownRowKind = RowKind::Tag;
        break;
    }
    }
    emit countsChanged(countsTextFor(m_rowsView));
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
    noteWork();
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
    noteWork();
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
        noteWork();
    }
}

void LorvaneStore::flushCovers()
{
    m_flushScheduled = false;
    if (!m_pendingBatch.isEmpty())
        m_model.applyCovers(std::exchange(m_pendingBatch, {}));
    noteWork();
}

// The store's meta-object code is compiled here rather than with the rest of
// the library's, so code that uses only the book model links no core.
#include "moc_LorvaneStore.cpp"
