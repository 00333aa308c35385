#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <memory>

#include "CoverDiskCache.h"
#include "CoverMemoryCache.h"
#include "LorvaneStore.h"
#include "SortTrace.h"
#include "fake_core.h"

namespace {

constexpr int RowCount = 8;

QString key(int i)
{
    return QStringLiteral("/lib/k%1").arg(i);
}

QImage picture(int width, int height, QRgb colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QByteArray png(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

std::vector<std::uint8_t> asVector(const QByteArray& bytes)
{
    return {bytes.begin(), bytes.end()};
}

std::string bookRows()
{
    QJsonArray rows;
    for (int i = 1; i <= RowCount; ++i)
        rows.append(QJsonObject{{"id", i}, {"title", QStringLiteral("Book %1").arg(i)}, {"path", key(i)}});
    return QJsonDocument(QJsonObject{{"ok", rows}}).toJson(QJsonDocument::Compact).toStdString();
}

QStringList traceLines()
{
    QFile file(SortTrace::defaultPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The cover the stand-in core answers for a key: a small picture, or
// nothing for the keys listed as coverless.
QSet<QString> coverless;
std::vector<std::uint8_t> coverFor(const fakecore::Call& call)
{
    const QString location = QString::fromStdString(call.args[1]);
    if (coverless.contains(location))
        return {};
    return asVector(png(picture(40, 60, qRgb(location.size() * 10 % 255, 80, 160))));
}

} // namespace

class TestStoreCovers : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LorvaneStore> store;
    std::unique_ptr<QSignalSpy> batches; // one entry per applyCovers that changed pictures

    void makeStore(qint64 memoryLimit = CoverMemoryCache::DefaultLimit)
    {
        store = std::make_unique<LorvaneStore>(nullptr, memoryLimit);
        batches = std::make_unique<QSignalSpy>(store->model(), &QAbstractItemModel::dataChanged);
        loadRows();
    }

    void loadRows()
    {
        QSignalSpy loading(store.get(), &LorvaneStore::loadingChanged);
        store->reload();
        QTRY_VERIFY(!loading.isEmpty() && !loading.last().at(0).toBool());
        QCOMPARE(store->model()->rowCount(), RowCount);
    }

    void ask(int i) { emit store->model()->coverNeeded(key(i)); }

    // Looks at the model without letting it ask for what is missing.
    bool hasPicture(int i)
    {
        BookModel* model = store->model();
        const QSignalBlocker quiet(model);
        return model->index(i - 1).data(BookModel::TileCoverRole).isValid();
    }

    static void waitUntilNoFetchRuns()
    {
        QTRY_COMPARE(fakecore::running("lorvane_cover"), 0);
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }

    static std::size_t coverCalls() { return fakecore::callsOf("lorvane_cover").size(); }

private slots:
    // The trace file outlives a run; each run reads only its own lines.
    void initTestCase() { QFile::remove(SortTrace::defaultPath()); }

    void init()
    {
        fakecore::reset();
        coverless.clear();
        QDir(coverCacheDir()).removeRecursively();
        fakecore::setAnswer("lorvane_books", bookRows());
        fakecore::setCoverHandler(coverFor);
    }

    void cleanup()
    {
        fakecore::reset();
        waitUntilNoFetchRuns();
        batches.reset();
        store.reset();
    }

    // First, while the run's trace has room: the trace names both generations.
    void aFetchForALeftViewIsDroppedButKeptOnDisk()
    {
        makeStore();
        fakecore::hold("lorvane_cover");
        for (int i = 1; i <= 7; ++i)
            ask(i);
        QVERIFY(fakecore::waitForCalls("lorvane_cover", 6));

        loadRows(); // a new generation; k7 waited for a slot of the old one
        fakecore::release("lorvane_cover");
        for (int i = 1; i <= 6; ++i)
            QTRY_VERIFY(traceLines().contains(QStringLiteral("done null=0 gen=1 cur=2 ") + key(i)));
        waitUntilNoFetchRuns();

        QCOMPARE(coverCalls(), 6u); // the waiting key went with its view
        QTest::qWait(2 * LorvaneStore::CoverBatchDelayMs);
        QCOMPARE(batches->count(), 0);
        CoverDiskCache disk(coverCacheDir(), LorvaneStore::CoverDiskLimit);
        QByteArray bytes;
        QVERIFY(disk.lookup(key(1), bytes));

        ask(1);
        QTRY_VERIFY(hasPicture(1));
        QCOMPARE(coverCalls(), 6u); // a disk hit
        QVERIFY(traceLines().contains(QStringLiteral("need diskhit gen=2 ") + key(1)));
    }

    // At most six fetches; a repeat of a running one is skipped; a key asked
    // for beyond the limit waits and is fetched when a slot frees, even when
    // the round brings no picture and so nothing repaints.
    void fetchesAreLimitedAndWaitingKeysAreServed()
    {
        for (int i = 1; i <= 6; ++i)
            coverless.insert(key(i));
        makeStore();
        fakecore::hold("lorvane_cover");
        ask(1);
        ask(1);
        for (int i = 2; i <= 7; ++i)
            ask(i);
        ask(7);
        QVERIFY(fakecore::waitForCalls("lorvane_cover", 6));
        QCoreApplication::processEvents();
        QCOMPARE(fakecore::running("lorvane_cover"), 6);
        QCOMPARE(coverCalls(), 6u);

        fakecore::release("lorvane_cover");
        QTRY_COMPARE(batches->count(), 1);
        QVERIFY(hasPicture(7));
        QCOMPARE(coverCalls(), 7u);
        QVERIFY(fakecore::maxConcurrent("lorvane_cover") <= LorvaneStore::CoverFetchLimit);
        for (int i = 1; i <= 6; ++i)
            QVERIFY(!hasPicture(i));

        // No cover is remembered as missing: the next paint asks again.
        ask(1);
        QVERIFY(fakecore::waitForCalls("lorvane_cover", 8));
    }

    void aMemoryHitNeedsNeitherDiskNorCore()
    {
        makeStore();
        ask(1);
        QTRY_VERIFY(hasPicture(1));
        QCOMPARE(coverCalls(), 1u);

        QDir(coverCacheDir()).removeRecursively();
        loadRows(); // the model's own pictures are gone
        QVERIFY(!hasPicture(1));
        ask(1);
        QTRY_VERIFY(hasPicture(1));
        QCOMPARE(coverCalls(), 1u);
    }

    void aDiskHitAndACorruptFile()
    {
        CoverDiskCache disk(coverCacheDir(), LorvaneStore::CoverDiskLimit);
        disk.store(key(1), png(picture(30, 40, qRgb(1, 2, 3))));
        disk.store(key(2), "not a picture");
        makeStore();

        ask(1);
        QTRY_VERIFY(hasPicture(1));
        QCOMPARE(coverCalls(), 0u);

        ask(2);
        QTRY_VERIFY(hasPicture(2));
        QCOMPARE(coverCalls(), 1u);
        QByteArray rewritten;
        QVERIFY(disk.lookup(key(2), rewritten));
        QVERIFY(!QImage::fromData(rewritten).isNull());
    }

    void coversArrivingCloseTogetherMakeOneBatch()
    {
        CoverDiskCache disk(coverCacheDir(), LorvaneStore::CoverDiskLimit);
        disk.store(key(1), png(picture(30, 40, qRgb(1, 2, 3))));
        disk.store(key(2), png(picture(30, 40, qRgb(4, 5, 6))));
        makeStore();

        ask(1);
        QTest::qWait(50);
        ask(2);
        QTRY_COMPARE(batches->count(), 1);
        QVERIFY(hasPicture(1));
        QVERIFY(hasPicture(2));
        QTest::qWait(2 * LorvaneStore::CoverBatchDelayMs);
        QCOMPARE(batches->count(), 1);
    }

    void memoryCacheEvictsTheOldestOverItsLimit()
    {
        const QImage small = picture(100, 100, qRgb(9, 9, 9));
        CoverDiskCache disk(coverCacheDir(), LorvaneStore::CoverDiskLimit);
        for (int i = 1; i <= 3; ++i)
            disk.store(key(i), png(small));
        disk.store(key(4), png(picture(200, 200, qRgb(9, 9, 9))));
        // Room for two and a half small pictures as the disk gives them back.
        makeStore(QImage::fromData(png(small)).sizeInBytes() * 5 / 2);

        for (int i = 1; i <= 3; ++i) {
            ask(i);
            QTRY_VERIFY(hasPicture(i));
        }
        QDir(coverCacheDir()).removeRecursively();
        QDir().mkpath(coverCacheDir());
        disk.store(key(4), png(picture(200, 200, qRgb(9, 9, 9))));
        loadRows();

        ask(3); // still in memory
        QTRY_VERIFY(hasPicture(3));
        QCOMPARE(coverCalls(), 0u);
        ask(1); // evicted: fetched again
        QTRY_VERIFY(hasPicture(1));
        QCOMPARE(coverCalls(), 1u);

        // A picture over the limit on its own still reaches the model, and
        // leaves nothing in memory, itself included.
        ask(4);
        QTRY_VERIFY(hasPicture(4));
        loadRows();
        ask(3);
        QTRY_VERIFY(hasPicture(3));
        QCOMPARE(coverCalls(), 2u);
    }

    void memoryOrderAndBytes()
    {
        const QImage a = picture(10, 10, qRgb(1, 1, 1));
        const QImage big = picture(20, 20, qRgb(1, 1, 1));
        CoverMemoryCache cache(a.sizeInBytes() * 3);
        cache.insert("a", a);
        cache.insert("b", a);
        cache.insert("c", a);
        cache.insert("a", a); // delivered again: now the newest
        QCOMPARE(cache.order(), (QList<QString>{"b", "c", "a"}));
        QCOMPARE(cache.bytes(), a.sizeInBytes() * 3);

        cache.insert("d", a);
        QCOMPARE(cache.order(), (QList<QString>{"c", "a", "d"}));
        QVERIFY(!cache.contains("b"));

        cache.insert("huge", big); // four small ones' worth
        QVERIFY(cache.order().isEmpty());
        QCOMPARE(cache.bytes(), 0);
    }

    // Qt sizes its global pool by the cores: two on a small machine. Six
    // held cover fetches must not keep a load from starting.
    void aLoadDoesNotWaitBehindCovers()
    {
        const int before = QThreadPool::globalInstance()->maxThreadCount();
        const auto restore = qScopeGuard([before] { QThreadPool::globalInstance()->setMaxThreadCount(before); });
        QThreadPool::globalInstance()->setMaxThreadCount(2);
        makeStore();
        fakecore::hold("lorvane_cover");
        for (int i = 1; i <= 6; ++i)
            ask(i);
        QVERIFY(fakecore::waitForCalls("lorvane_cover", 6));

        const std::size_t loads = fakecore::callsOf("lorvane_books").size();
        store->reload();
        QVERIFY(fakecore::waitForCalls("lorvane_books", loads + 1));
        fakecore::release("lorvane_cover");
        waitUntilNoFetchRuns();
    }

    // The window closes while covers are being fetched: the tasks end later
    // without reaching the store, and their files still land on disk.
    void theStoreMayGoWhileFetchesRun()
    {
        makeStore();
        fakecore::hold("lorvane_cover");
        for (int i = 1; i <= 6; ++i)
            ask(i);
        QVERIFY(fakecore::waitForCalls("lorvane_cover", 6));

        batches.reset();
        store.reset();
        fakecore::release("lorvane_cover");
        waitUntilNoFetchRuns();
        QTest::qWait(LorvaneStore::CoverBatchDelayMs);

        CoverDiskCache disk(coverCacheDir(), LorvaneStore::CoverDiskLimit);
        for (int i = 1; i <= 6; ++i) {
            QByteArray bytes;
            QVERIFY(disk.lookup(key(i), bytes));
        }
    }
};

QTEST_MAIN(TestStoreCovers)
#include "test_store_covers.moc"
