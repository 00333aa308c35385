#pragma once

#include <QFutureWatcher>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

#include "AppSettings.h"
#include "BookModel.h"
#include "CoverMemoryCache.h"
#include "CoverResult.h"
#include "JsonRowsReader.h"
#include "LoadResult.h"
#include "MemoryReturn.h"
#include "ResultRecords.h"

class CoverDiskCache;

// An open on the device that waits while the stacking-fix check runs or the
// user is asked whether to install it.
struct PendingKoboOpen {
    qint64 id = -1;
    QString title;
    QString author;
    QString ip; // the device address the check was made against
};

// The one object between the main window and the core for the library view:
// it keeps the view state (mode, sort, drill, search), runs every load of rows
// on the thread pool, refills the book model with the result and feeds the
// model's covers from memory, from disk or from the core.
//
// Loads run one at a time and are tagged with the view generation they were
// started under. A request made while a load runs changes the state at once;
// when the running load ends, a result whose view has changed meanwhile is
// set aside and one load for the current view starts instead, and a detail
// asked for meanwhile follows. A load ends once its rows are read, which for
// a long list takes a few turns of the event loop.
//
// It also runs the device actions: opening a book on the Kobo and sending
// one there, each on the thread pool, reported as status lines and outcome
// objects. Before the first open it checks once whether the device has the
// KOReader stacking fix; the answer is kept in the settings for good.
class LorvaneStore : public QObject {
    Q_OBJECT

public:
    enum class Mode { Books = 0, Authors = 1, Series = 2, Tags = 3 };
    enum class Sort { ByAuthor = 0, AtoZ = 1, ZtoA = 2, Newest = 3, Oldest = 4 };
    // What a row on screen is: a book, or a group of one kind.
    enum class RowKind { Book, Author, Series, Tag };
    using LoadResult = ::LoadResult;

    // Cover fetches running at once, and the delay that gathers finished
    // covers into one batch for the model.
    static constexpr int CoverFetchLimit = 6;
    static constexpr int CoverBatchDelayMs = 120;
    // Bound of the covers kept on disk.
    static constexpr qint64 CoverDiskLimit = 268435456; // 256 MiB

    // `memoryCoverLimit` bounds the decoded covers kept in memory.
    explicit LorvaneStore(QObject* parent = nullptr, qint64 memoryCoverLimit = CoverMemoryCache::DefaultLimit);
    ~LorvaneStore() override;

    // The rows of the current view, shown by both views of the main window.
    BookModel* model();
    // Gives back what loads and cover fetches freed, once none runs.
    MemoryReturn& memoryReturn();

    // The store's own copy of the settings, and the view state it holds.
    const AppSettings& settings() const;
    Mode mode() const;
    Sort sort() const;

    QString countsText() const;
    // The device address to use: the default one, else the only listed one.
    QString activeKoboIp() const;
    // True when the view asks for books rather than groups: a search, a
    // drill, or the books mode. Until its load is applied the rows on
    // screen may still be another view's; shownRowKind says what they are.
    bool showingBooks() const;
    // What the rows on screen are, as the load that put them there read
    // them: a load still running, or one that failed, leaves them as they
    // were, whatever the view state says meanwhile.
    RowKind shownRowKind() const;

    // Takes a copy of the settings; neither saves nor reloads.
    void setSettings(const AppSettings& settings);
    // Remembers mode, sort and the view ("grid" or "list") in the settings file.
    void saveViewState(const QString& viewMode);
    // Sets mode and sort without loading, before the first reload.
    void presetModeSort(Mode mode, Sort sort);

    // The body of one load, on a pool thread: calls the core for the kind
    // and hands back the payload as compact JSON, or the error.
    static LoadResult runLoad(const QString& sourceJson, LoadKind kind, const QString& key, Sort sort, Mode mode,
                              const QJsonObject& searchParams);

signals:
    void countsChanged(const QString& text);
    // A device message; ok marks a success.
    void statusChanged(const QString& text, bool kobo, bool ok);
    void loadingChanged(bool loading);
    void dbError(const QString& message);
    // The outcome of an open or a send, with the book's "book_id" and "title"
    // beside the core's members.
    void koboOutcome(const QJsonObject& outcome);
    void searchDone(int bookCount, int seriesCount);
    // The device lacks the stacking fix: ask the user, answer with answerHandoff.
    void handoffOffer(const QString& ip);
    void detailReady(const DetailItem& detail);

public slots:
    void reload(bool fresh = false);
    void setMode(Mode m);
    void setSort(Sort s);
    void drillAuthor(qlonglong id, const QString& title);
    void drillSeries(qlonglong id, const QString& title);
    void drillTag(const QString& tag);
    void exitDrill();
    void exitSearch();
    void runSearch(const QJsonObject& params);
    void requestDetail(qlonglong id);
    void openOnKobo(qlonglong id, const QString& title, const QString& author);
    void syncOnKobo(qlonglong id, const QString& title);
    void answerHandoff(bool install);

private slots:
    void onLoaded();
    void onHandoffChecked();
    void onHandoffEnsured();
    void onCoverNeeded(const QString& path);
    void onCoverBatch(const QString& path, const QImage& img);
    void flushCovers();

private:
    // What the view is drilled into; None outside a drill.
    enum class DrillKind { None, Author, Series, Tag };
    // What the counts line is worked out from.
    struct CountsView {
        bool inSearch = false;
        DrillKind drillKind = DrillKind::None;
        Mode mode = Mode::Books;
    };

    void nextGeneration();
    LoadKind currentViewKind() const;
    void startLoad(LoadKind kind, const QString& key);
    void launchLoad(LoadKind kind, const QString& key);
    void applyLoad(const LoadResult& result);
    void beginRows(LoadKind kind, QString payloadJson);
    void readRows();
    void applyRows(IncrementalRows& rows);
    void finishLoad();
    QString countsTextFor(const CountsView& view) const;

    // Tells memoryReturn whether a load, a cover fetch or a batch runs.
    void noteWork();

    void fetchCover(const QString& path, int fetchGeneration);
    void fetchCoverFinished(QFutureWatcher<CoverResult>* watcher, int fetchGeneration);
    void serveWaitingCovers();

    void settleHandoff();
    void proceedOpenKobo(qint64 id, const QString& title, const QString& author, const QString& ip);
    void openOnKoboFinished(QFutureWatcher<QJsonObject>* watcher, qint64 id, const QString& title);
    void syncOnKoboFinished(QFutureWatcher<QJsonObject>* watcher, qint64 id, const QString& title);
    // The status line of a device message.
    void deviceStatus(const QString& text, bool ok = false);

    AppSettings m_settings;
    BookModel m_model;
    Mode m_mode = Mode::Books;
    Sort m_sort = Sort::ByAuthor;
    bool m_loading = false;
    bool m_fresh = false;
    bool m_inSearch = false;
    DrillKind m_drillKind = DrillKind::None;
    qint64 m_drillId = -1;
    QString m_drillTitle;
    QString m_drillTag;
    QJsonObject m_searchParams;
    int m_searchBookCount = 0;

    QSet<QString> m_coversInFlight;
    CoverMemoryCache m_memoryCovers;
    // Shared with the fetch tasks, which may outlive the store.
    std::shared_ptr<CoverDiskCache> m_diskCovers;
    int m_activeFetches = 0;
    int m_generation = 0;
    QList<CoverResult> m_pendingBatch;
    bool m_flushScheduled = false;
    // Keys asked for while every fetch slot was taken, newest last; the set
    // holds the ones still waiting. Emptied when the view changes.
    QList<QString> m_waitingCovers;
    QSet<QString> m_waitingSet;

    // The open that started the stacking-fix check, and whether a check was
    // started in this run while the question is still open.
    PendingKoboOpen m_pending;
    bool m_handoffCheckStarted = false;

    // The view generation the running load was started under, and what
    // was asked for while it ran.
    int m_loadGeneration = 0;
    bool m_viewLoadWanted = false;
    QString m_pendingDetailKey;
    // The rows of the finished load while they are read, a slice per turn
    // of the event loop, with what the view was when the load finished.
    std::unique_ptr<IncrementalRows> m_rowsRead;
    LoadKind m_rowsKind = LoadKind::Root;
    CountsView m_rowsView;
    RowKind m_shownRowKind = RowKind::Book;

    MemoryReturn m_memoryReturn;

    // Declared last so it is destroyed first: the end of a load still
    // running is never delivered to a store being torn down.
    QFutureWatcher<LoadResult> m_loadWatcher;
};
