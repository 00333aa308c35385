#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

// The program itself, started over a settings file it must not read.
class TestProgramStart : public QObject {
    Q_OBJECT

private slots:
    // A FIFO at the settings path would hold the start-up in open() before
    // any window appeared. Once built, the window checks for updates through
    // the proxy its environment names: a listener of this test, so a request
    // arriving there shows the window is up, and the check never leaves this
    // machine.
    void reachesItsWindowOverAFifo()
    {
        QTemporaryDir appData;
        QVERIFY(appData.isValid());
        const QString folder = appData.filePath(QStringLiteral("com.morvel.Lorvane"));
        QVERIFY(QDir().mkpath(folder));
        const QByteArray settings = QFile::encodeName(folder + QStringLiteral("/settings.json"));
        QCOMPARE(::mkfifo(settings.constData(), 0600), 0);

        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress::LocalHost));
        const QString proxyUrl = QStringLiteral("http://127.0.0.1:%1").arg(proxy.serverPort());

        // The test's own private folders, offscreen, and no session bus.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("APPDATA"), appData.path());
        env.insert(QStringLiteral("http_proxy"), proxyUrl);
        env.insert(QStringLiteral("https_proxy"), proxyUrl);
        env.remove(QStringLiteral("no_proxy"));
        env.remove(QStringLiteral("NO_PROXY"));

        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(LORVANE_PROGRAM), QStringList());
        QVERIFY(program.waitForStarted());
        // Long enough for a loaded machine; a blocked start-up never gets there.
        const bool reached = proxy.waitForNewConnection(60000);
        program.kill();
        program.waitForFinished();
        QVERIFY2(reached, "the program did not reach its window");
    }
};

QTEST_GUILESS_MAIN(TestProgramStart)
#include "test_program_start.moc"
