/*
 * Checks a trace that appends lines to a text file, judging it by what is left on disk: the lines
 * and mode of the file, an untouched link target, an empty pipe. All tests share one path in the
 * temp directory, so init() clears that name before each of them and they must not run side by
 * side.
 */
#include <QDir>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SortTrace.h"

namespace {

QString tracePath()
{
    return QDir::tempPath() + QStringLiteral("/qt-sort.txt");
}

QStringList traceLines()
{
    QFile file(tracePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // Splitting "a\nb\n" gives "a", "b" and an empty piece after the last newline. Only that piece
    // goes; an empty line inside the trace would still count in the sizes compared below.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class TestSortTrace : public QObject {
    Q_OBJECT

private slots:
    void init() { QFile::remove(tracePath()); }

    void capsEachRunAt250Lines();
    void fileIsPrivateAndNotFollowedThroughLinks();
    void fifoUnderTheNameNeitherBlocksNorIsWritten();
};

void TestSortTrace::capsEachRunAt250Lines()
{
    QCOMPARE(SortTrace::defaultPath(), tracePath());
    // Ten calls more than the cap, so gen=249 is the last line kept. The path is filled in last,
    // so its own %1 stays as literal text.
    for (int i = 0; i < 260; ++i)
        sortTrace(QStringLiteral("need fetch gen=%1 %2").arg(i).arg(QStringLiteral("/lib/100%1 (é)")));
    QStringList lines = traceLines();
    QCOMPARE(lines.size(), 250);
    QCOMPARE(lines.first(), QStringLiteral("need fetch gen=0 /lib/100%1 (é)"));
    QCOMPARE(lines.last(), QStringLiteral("need fetch gen=249 /lib/100%1 (é)"));

    // The next run appends again, up to its own 250 lines.
    SortTrace nextRun(tracePath());
    for (int i = 0; i < 255; ++i)
        nextRun.append(QStringLiteral("setsort gen=%1").arg(i));
    lines = traceLines();
    QCOMPARE(lines.size(), 500);
    // Index 250 is the first line after gen=0 to gen=249 of the earlier run.
    QCOMPARE(lines[250], QStringLiteral("setsort gen=0"));
}

void TestSortTrace::fileIsPrivateAndNotFollowedThroughLinks()
{
    SortTrace trace(tracePath());
    trace.append(QStringLiteral("one"));
    struct stat info { };
    QCOMPARE(::stat(QFile::encodeName(tracePath()).constData(), &info), 0);
    // The mask drops the file type bits, which st_mode carries beside the permissions.
    QCOMPARE(info.st_mode & 0777, 0600u);

    // A link planted under the trace's name is not written through.
    QFile::remove(tracePath());
    const QString victim = QDir::tempPath() + QStringLiteral("/victim.txt");
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("precious\n");
    file.close();
    QVERIFY(QFile::link(victim, tracePath()));
    trace.append(QStringLiteral("two"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("precious\n"));
}

void TestSortTrace::fifoUnderTheNameNeitherBlocksNorIsWritten()
{
    const QByteArray fifo = QFile::encodeName(tracePath());
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    SortTrace trace(tracePath());

    // Nobody reading: a blocking open would wait here for ever.
    trace.append(QStringLiteral("no reader"));

    // With a reader the open succeeds, but a FIFO is not a trace file.
    const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    trace.append(QStringLiteral("with reader"));
    char buffer[64];
    // Zero is end of file: no bytes in the pipe and no writer holding it open. Written bytes would
    // give a positive count, an open but silent writer -1.
    QCOMPARE(::read(reader, buffer, sizeof buffer), ssize_t(0));
    ::close(reader);
    QFile::remove(tracePath());
}

QTEST_GUILESS_MAIN(TestSortTrace)
#include "test_sort_trace.moc"
