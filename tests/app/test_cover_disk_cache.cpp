#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <future>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CoverDiskCache.h"
#include "file_size_limit.h"

namespace {

constexpr qint64 KiB = 1024;
constexpr qint64 MiB = 1024 * KiB;

QByteArray jpegBytes(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes;
}

// A file of the given apparent size that takes no room on disk.
void makeSparseFile(const QString& path, qint64 size, const QDateTime& modified)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(size));
    QVERIFY(file.setFileTime(modified, QFileDevice::FileModificationTime));
}

// The permission bits of a file.
unsigned modeOf(const QString& path)
{
    struct stat details { };
    if (::stat(qPrintable(path), &details) != 0)
        return 0;
    return details.st_mode & 07777;
}

// The most memory the process has held so far.
qint64 peakResidentBytes()
{
    struct rusage usage { };
    ::getrusage(RUSAGE_SELF, &usage);
    return qint64(usage.ru_maxrss) * 1024;
}

// What may stand at a cover's name in the folder.
enum class Planted { Fifo, LinkToEndlessDevice, HugeSparseFile, LinkToOutsideFile, DanglingLink };

} // namespace

Q_DECLARE_METATYPE(Planted)

class TestCoverDiskCache : public QObject {
    Q_OBJECT

private slots:
    void init();

    void folderAndFileNames();
    void storesAndLooksUp();
    void rewriteReplacesTheFileWhole();
    void prunesOldestBeyondTheLimit_data();
    void prunesOldestBeyondTheLimit();
    void anotherProgramsFilesArePrunedOnceTheTotalIsOld();
    void foldersArePrivateWhateverTheUmask();
    void fullDiskLeavesNoFileBehind();
    void plantedEntriesAreMissesAndReplaced_data();
    void plantedEntriesAreMissesAndReplaced();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString folder() const { return m_dir->path() + QStringLiteral("/lorvane-covers"); }
};

void TestCoverDiskCache::init()
{
    // The usual umask, under which a file made without a mode is 0644.
    ::umask(022);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestCoverDiskCache::folderAndFileNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("Morvel Lorvane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Morvel Software"));
    QCOMPARE(coverCacheDir(),
             QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/lorvane-covers"));

    CoverDiskCache cache(folder() + QStringLiteral("/deep/er"), 100);
    QVERIFY(QDir(folder() + QStringLiteral("/deep/er")).exists());
    // SHA-256 of "abc".
    QCOMPARE(cache.filePathFor(QStringLiteral("abc")),
             folder()
                 + QStringLiteral("/deep/er/ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.jpg"));
    QVERIFY(cache.filePathFor(QStringLiteral("/Lib/Ann/Book (1)"))
            != cache.filePathFor(QStringLiteral("/lib/ann/book (1)")));
}

void TestCoverDiskCache::storesAndLooksUp()
{
    CoverDiskCache cache(folder(), 256 * MiB);
    const QString key = QStringLiteral("smb://nas/books/Calibre/Ann Lee/Book (3)");
    QByteArray out;
    QVERIFY(!cache.lookup(key, out));

    const QByteArray jpeg = jpegBytes(187, 240);
    cache.store(key, jpeg);
    QVERIFY(cache.lookup(key, out));
    QCOMPARE(out, jpeg);
    QCOMPARE(modeOf(cache.filePathFor(key)), 0600u);

    cache.store(QStringLiteral("empty"), QByteArray());
    QVERIFY(!QFile::exists(cache.filePathFor(QStringLiteral("empty"))));

    // An empty file is a miss.
    QFile blank(cache.filePathFor(QStringLiteral("blank")));
    QVERIFY(blank.open(QIODevice::WriteOnly));
    blank.close();
    QVERIFY(!cache.lookup(QStringLiteral("blank"), out));
}

void TestCoverDiskCache::rewriteReplacesTheFileWhole()
{
    CoverDiskCache cache(folder(), 256 * MiB);
    const QString key = QStringLiteral("/lib/a/b (1)");
    const QByteArray first = jpegBytes(100, 150);
    cache.store(key, first);
    const QString path = cache.filePathFor(key);
    {
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadWrite));
        QVERIFY(old.setFileTime(QDateTime::currentDateTime().addDays(-3), QFileDevice::FileModificationTime));
        // As an earlier version left it.
        QVERIFY(::chmod(qPrintable(path), 0644) == 0);
    }

    // A reader holding the old file keeps seeing all of it while the new one
    // is written: a new file is renamed into place, the old one never truncated.
    QFile reader(path);
    QVERIFY(reader.open(QIODevice::ReadOnly));
    const QByteArray second = jpegBytes(187, 240);
    cache.store(key, second);
    QCOMPARE(reader.readAll(), first);

    QByteArray out;
    QVERIFY(cache.lookup(key, out));
    QCOMPARE(out, second);
    QVERIFY(QFileInfo(path).lastModified() > QDateTime::currentDateTime().addDays(-1));
    QCOMPARE(modeOf(path), 0600u);
    QCOMPARE(QDir(folder()).entryList(QDir::Files).size(), 1);
}

void TestCoverDiskCache::prunesOldestBeyondTheLimit_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<qint64>("fileSize");
    QTest::addColumn<int>("stores");
    QTest::addColumn<qint64>("coverSize");
    QTest::newRow("300 MiB in six files, one write") << 6 << 50 * MiB << 1 << qint64(13400);
    QTest::newRow("3,000 files over the limit") << 3000 << 100 * KiB << 40 << 100 * KiB;
    QTest::newRow("2,600 files filled past the limit") << 2600 << 100 * KiB << 40 << 100 * KiB;
}

// Old covers (sparse files, from the oldest to the newest), then covers
// written one by one: after every write at most 256 MiB remain, the old
// files that went are the oldest, and no more went than the limit needs.
void TestCoverDiskCache::prunesOldestBeyondTheLimit()
{
    QFETCH(int, files);
    QFETCH(qint64, fileSize);
    QFETCH(int, stores);
    QFETCH(qint64, coverSize);
    CoverDiskCache cache(folder(), 256 * MiB);
    const QDateTime now = QDateTime::currentDateTime();
    QStringList names;
    for (int i = 0; i < files; ++i) {
        names.append(QStringLiteral("%1/old%2.jpg").arg(folder()).arg(i));
        makeSparseFile(names.last(), fileSize, now.addSecs(-10 * files + 10 * i));
    }
    // Only "*.jpg" files belong to the cache.
    const QString other = folder() + QStringLiteral("/notes.txt");
    makeSparseFile(other, 100 * MiB, now.addDays(-30));

    for (int s = 0; s < stores; ++s) {
        const QString key = QStringLiteral("/lib/new (%1)").arg(s);
        cache.store(key, QByteArray(coverSize, 'c'));

        qint64 total = 0;
        for (const QFileInfo& info : QDir(folder()).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files))
            total += info.size();
        QVERIFY2(total <= 256 * MiB, qPrintable(QStringLiteral("write %1: %2 bytes").arg(s).arg(total)));
        int firstKept = 0;
        while (firstKept < files && !QFile::exists(names[firstKept]))
            ++firstKept;
        for (int i = firstKept; i < files; ++i)
            QVERIFY2(QFile::exists(names[i]), qPrintable(QStringLiteral("write %1: %2").arg(s).arg(names[i])));
        if (firstKept > 0)
            QVERIFY2(total + fileSize > 256 * MiB, qPrintable(QStringLiteral("write %1: more than needed").arg(s)));
        for (int n = 0; n <= s; ++n)
            QVERIFY(QFile::exists(cache.filePathFor(QStringLiteral("/lib/new (%1)").arg(n))));
    }
    QVERIFY(QFile::exists(names.last()));
    QVERIFY(!QFile::exists(names.first()));
    QVERIFY(QFile::exists(other));
}

// Another program fills the folder after the cache learned its total: a
// write once the total is older than the cache trusts it brings the folder
// back within the limit, oldest first.
void TestCoverDiskCache::anotherProgramsFilesArePrunedOnceTheTotalIsOld()
{
    constexpr qint64 trustMs = 200;
    CoverDiskCache cache(folder(), 256 * MiB, trustMs);
    cache.store(QStringLiteral("/lib/first (1)"), jpegBytes(187, 240));
    QElapsedTimer sinceListing;
    sinceListing.start();

    const QDateTime now = QDateTime::currentDateTime();
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        names.append(QStringLiteral("%1/other%2.jpg").arg(folder()).arg(i));
        makeSparseFile(names.last(), 50 * MiB, now.addSecs(-3600 * (10 - i)));
    }
    // The one case whose subject is a time: the total's age.
    QTest::qSleep(int(std::max<qint64>(0, trustMs + 50 - sinceListing.elapsed())));
    cache.store(QStringLiteral("/lib/second (2)"), jpegBytes(187, 240));

    QVERIFY(!QFile::exists(names[0]));
    for (int i = 1; i < 6; ++i)
        QVERIFY2(QFile::exists(names[i]), qPrintable(names[i]));
    qint64 total = 0;
    for (const QFileInfo& info : QDir(folder()).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files))
        total += info.size();
    QVERIFY(total <= 256 * MiB);
    QVERIFY(QFile::exists(cache.filePathFor(QStringLiteral("/lib/first (1)"))));
}

void TestCoverDiskCache::foldersArePrivateWhateverTheUmask()
{
    ::umask(0);
    const QString deepest = folder() + QStringLiteral("/deep/er");
    CoverDiskCache cache(deepest, 256 * MiB);
    for (const QString& path : {folder(), folder() + QStringLiteral("/deep"), deepest})
        QVERIFY2(modeOf(path) == 0700u, qPrintable(path));
}

void TestCoverDiskCache::fullDiskLeavesNoFileBehind()
{
    CoverDiskCache cache(folder(), 256 * MiB);
    const QString kept = QStringLiteral("/lib/a/kept (1)");
    const QByteArray first = jpegBytes(100, 150);
    cache.store(kept, first);

    const QByteArray second = jpegBytes(187, 240);
    {
        const FileSizeLimit full(16);
        cache.store(kept, second);
        cache.store(QStringLiteral("/lib/a/new (2)"), second);
    }
    QByteArray out;
    QVERIFY(cache.lookup(kept, out));
    QCOMPARE(out, first);
    QCOMPARE(QDir(folder()).entryList(QDir::Files | QDir::Hidden | QDir::System),
             QStringList({QFileInfo(cache.filePathFor(kept)).fileName()}));
}

void TestCoverDiskCache::plantedEntriesAreMissesAndReplaced_data()
{
    QTest::addColumn<Planted>("planted");
    // A link to a device is only looked up: a cache that wrote through
    // links would write into /dev.
    QTest::addColumn<bool>("storeOver");
    QTest::newRow("FIFO") << Planted::Fifo << true;
    QTest::newRow("link to /dev/zero") << Planted::LinkToEndlessDevice << false;
    QTest::newRow("3 GiB sparse file") << Planted::HugeSparseFile << true;
    QTest::newRow("link to a file outside") << Planted::LinkToOutsideFile << true;
    QTest::newRow("dangling link") << Planted::DanglingLink << true;
}

// Whatever stands at a cover's name is a miss without waiting or reading
// it, and a store puts a cover file in its place: nothing outside the
// folder is written or created.
void TestCoverDiskCache::plantedEntriesAreMissesAndReplaced()
{
    QFETCH(Planted, planted);
    QFETCH(bool, storeOver);
    CoverDiskCache cache(folder(), 256 * MiB);
    const QString key = QStringLiteral("/lib/a/b (1)");
    const QString path = cache.filePathFor(key);
    const QByteArray native = QFile::encodeName(path);

    const QString outside = m_dir->path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside));
    const QString notes = outside + QStringLiteral("/notes.txt");
    const QByteArray notesText = "my notes\n";
    {
        QFile file(notes);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(notesText);
    }

    switch (planted) {
    case Planted::Fifo:
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        break;
    case Planted::LinkToEndlessDevice:
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
        break;
    case Planted::HugeSparseFile:
        makeSparseFile(path, 3072 * MiB, QDateTime::currentDateTime());
        break;
    case Planted::LinkToOutsideFile:
        QVERIFY(QFile::link(notes, path));
        break;
    case Planted::DanglingLink:
        QVERIFY(QFile::link(outside + QStringLiteral("/created.jpg"), path));
        break;
    }

    // On a thread of its own, so a lookup that waits fails the test instead
    // of holding it: opening the FIFO for writing sets such a reader free.
    const qint64 peakBefore = peakResidentBytes();
    auto lookup = std::async(std::launch::async, [&] {
        QByteArray out;
        return cache.lookup(key, out);
    });
    if (lookup.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        const int writer = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
        QFAIL("the lookup is stuck on the entry");
    }
    QVERIFY(!lookup.get());
    QVERIFY(peakResidentBytes() - peakBefore < CoverDiskCache::MaxCoverBytes);

    if (storeOver) {
        const QByteArray jpeg = jpegBytes(187, 240);
        cache.store(key, jpeg);
        const QFileInfo stored(path);
        QVERIFY(stored.isFile() && !stored.isSymLink());
        QCOMPARE(modeOf(path), 0600u);
        QByteArray out;
        QVERIFY(cache.lookup(key, out));
        QCOMPARE(out, jpeg);
    }

    QFile file(notes);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), notesText);
    QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             QStringList({"notes.txt"}));
    QCOMPARE(modeOf(notes) & 0777u, 0644u);
}

QTEST_GUILESS_MAIN(TestCoverDiskCache)
#include "test_cover_disk_cache.moc"
