/*
 * Tests the self-test switch at two levels. First the argument scan is called directly with
 * argument lists from a table; then the built program is started as a child process, and its exit,
 * both output streams and the folders it was given are checked.
 */
#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <vector>

#include "Selftest.h"

// The program's self-test: chosen by the exact argument "--selftest"
// wherever it stands, it answers without a display and leaves every per-user
// folder as it found it.

namespace {

// Every file or folder under `folder`.
QStringList entriesUnder(const QString& folder)
{
    QStringList found;
    // Hidden brings in dot files and System such things as FIFOs and broken links, which would
    // otherwise go unseen. Leaving out "." and ".." is what lets an empty folder give an empty
    // list.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        found << it.next();
    return found;
}

} // namespace

class TestSelftest : public QObject {
    Q_OBJECT

private slots:
    void argumentScan_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("selftest");
        QTest::newRow("alone") << QStringList{"lorvane", "--selftest"} << true;
        QTest::newRow("after other options") << QStringList{"lorvane", "-style", "fusion", "--selftest"} << true;
        QTest::newRow("before other options") << QStringList{"lorvane", "--selftest", "extra"} << true;
        QTest::newRow("upper case") << QStringList{"lorvane", "--SELFTEST"} << false;
        QTest::newRow("with a value") << QStringList{"lorvane", "--selftest=1"} << false;
        QTest::newRow("leading space") << QStringList{"lorvane", " --selftest"} << false;
        QTest::newRow("single dash") << QStringList{"lorvane", "-selftest"} << false;
        // The first entry is the program's name and must be skipped, even when it reads like the
        // switch.
        QTest::newRow("program name only counts as the name") << QStringList{"--selftest"} << false;
        QTest::newRow("no arguments") << QStringList{"lorvane"} << false;
    }

    void argumentScan()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, selftest);
        // Owns the text that argv points into, so it has to live until the scan has returned.
        std::vector<QByteArray> bytes;
        for (const QString& arg : args)
            bytes.push_back(arg.toUtf8());
        std::vector<const char*> argv;
        for (const QByteArray& b : bytes)
            argv.push_back(b.constData());
        // Ends the array as main() gets it; the count passed below leaves this entry out.
        argv.push_back(nullptr);
        QCOMPARE(selftestRequested(static_cast<int>(args.size()), argv.data()), selftest);
    }

    void runsWithoutDisplayAndWritesNothing_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("first") << QStringList{"--selftest"};
        QTest::newRow("not first") << QStringList{"-platform", "xcb", "--selftest"};
    }

    // The program itself, started with empty per-user folders and no display
    // at all: had it created an application object, the xcb platform named
    // in one case would abort it.
    void runsWithoutDisplayAndWritesNothing()
    {
        QFETCH(QStringList, args);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QStringList folders = {"appdata", "home", "data", "config", "cache", "tmp"};
        for (const QString& name : folders)
            QVERIFY(QDir(scratch.path()).mkpath(name));

        // Starts out empty instead of copying this process's environment, so the child sees only
        // what is inserted here and no display variable can reach it.
        QProcessEnvironment env;
        env.insert("PATH", qEnvironmentVariable("PATH"));
        env.insert("APPDATA", scratch.filePath("appdata"));
        env.insert("HOME", scratch.filePath("home"));
        env.insert("XDG_DATA_HOME", scratch.filePath("data"));
        env.insert("XDG_CONFIG_HOME", scratch.filePath("config"));
        env.insert("XDG_CACHE_HOME", scratch.filePath("cache"));
        env.insert("TMPDIR", scratch.filePath("tmp"));

        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(LORVANE_PROGRAM), args);
        // Also false if the program could not be started, so the checks below look at a real run.
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.readAllStandardError(), QByteArray());
        // Compared byte for byte: a line break after the brace or another version number fails the
        // test.
        QCOMPARE(program.readAllStandardOutput(), QByteArray(R"({"version":"0.1.0"})"));
        QCOMPARE(program.exitCode(), 0);

        // Looked at only after the child has ended, so nothing can be written later; a failure
        // names the entries found.
        for (const QString& name : folders)
            QVERIFY2(entriesUnder(scratch.filePath(name)).isEmpty(),
                     qPrintable(entriesUnder(scratch.filePath(name)).join(", ")));
    }
};

QTEST_GUILESS_MAIN(TestSelftest)
#include "test_selftest.moc"
