#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include "CoverDiskCache.h"

namespace {

constexpr qint64 MiB = 1024 * 1024;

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

} // namespace

class TestCoverDiskCache : public QObject {
    Q_OBJECT

private slots:
    void init();

    void folderAndFileNames();
    void storesAndLooksUp();
    void rewriteReplacesTheFileWhole();
    void prunesOldestBeyondTheLimit();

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

void TestCoverDiskCache::prunesOldestBeyondTheLimit()
{
    // 300 MiB of covers, then one more write: the oldest go until at most
    // 256 MiB remain.
    CoverDiskCache cache(folder(), 256 * MiB);
    const QDateTime now = QDateTime::currentDateTime();
    QStringList names;
    for (int i = 0; i < 6; ++i) {
        names.append(QStringLiteral("%1/old%2.jpg").arg(folder()).arg(i));
        makeSparseFile(names.last(), 50 * MiB, now.addSecs(-3600 * (10 - i))); // old0 is the oldest
    }
    const QString other = folder() + QStringLiteral("/notes.txt");
    makeSparseFile(other, 100 * MiB, now.addDays(-30));

    const QByteArray jpeg = jpegBytes(187, 240);
    cache.store(QStringLiteral("new"), jpeg);

    QVERIFY(!QFile::exists(names[0]));
    for (int i = 1; i < 6; ++i)
        QVERIFY2(QFile::exists(names[i]), qPrintable(names[i]));
    QVERIFY(QFile::exists(cache.filePathFor(QStringLiteral("new"))));
    QVERIFY(QFile::exists(other)); // only "*.jpg" files belong to the cache

    qint64 total = 0;
    for (const QFileInfo& info : QDir(folder()).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files))
        total += info.size();
    QCOMPARE(total, 250 * MiB + jpeg.size());
}

QTEST_GUILESS_MAIN(TestCoverDiskCache)
#include "test_cover_disk_cache.moc"
