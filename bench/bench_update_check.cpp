// The update check against a local web server that never stops sending,
// beside the same check against a four-byte version text (the floor): how
// long each ran, how it ended, how much the server managed to send and how
// far the process's resident memory rose. A check still reading after 10 s,
// or after its memory rose by 1 GiB, is stopped there and reported as such.
// Prints figures; asserts nothing.

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>

#include <cstdio>

#include "UpdateChecker.h"
#include "local_http_server.h"

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr int GiveUpAfterMs = 10000;
constexpr qint64 GiveUpAboveBytes = 1024 * MiB;

// Resident memory of this process in bytes (VmRSS), 0 when unknown.
qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

struct Run {
    qint64 elapsedMs = 0;
    QString outcome;
    qint64 serverSent = 0;
    qint64 memoryRise = 0;
};

Run runCheck(LocalHttpServer& server)
{
    UpdateAddresses::setCurrent({server.url(), QStringLiteral("https://morvel.example/download"),
                                 QStringLiteral("https://morvel.example/changelog.txt")});
    UpdateChecker checker;
    Run run;
    run.outcome = QStringLiteral("still reading, stopped");
    QEventLoop loop;
    QObject::connect(checker.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished, &loop,
                     [&](QNetworkReply* reply) {
                         run.outcome = reply->error() == QNetworkReply::NoError
                                           ? QStringLiteral("finished")
                                           : QStringLiteral("ended: ") + reply->errorString();
                         loop.quit();
                     });
    const qint64 before = residentBytes();
    qint64 peak = before;
    QTimer sampler;
    QElapsedTimer clock;
    QObject::connect(&sampler, &QTimer::timeout, &loop, [&] {
        peak = std::max(peak, residentBytes());
        if (clock.elapsed() > GiveUpAfterMs || peak - before > GiveUpAboveBytes)
            loop.quit();
    });
    clock.start();
    sampler.start(20);
    checker.check(nullptr, true);
    loop.exec();
    run.elapsedMs = clock.elapsed();
    peak = std::max(peak, residentBytes());
    run.memoryRise = peak - before;
    run.serverSent = server.endlessBytesSent();
    return run;
}

void print(const char* name, const Run& run)
{
    std::printf("%-32s %7lld ms  %9.1f MiB sent  memory +%7.1f MiB  %s\n", name, static_cast<long long>(run.elapsedMs),
                double(run.serverSent) / MiB, double(run.memoryRise) / MiB, qPrintable(run.outcome));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);

    {
        LocalHttpServer floor;
        floor.setAnswer(200, "1.0\n");
        print("floor: \"1.0\\n\"", runCheck(floor));
    }
    {
        LocalHttpServer endless;
        endless.setEndlessAnswer(false);
        print("endless body, no length", runCheck(endless));
    }
    {
        LocalHttpServer announced;
        announced.setEndlessAnswer(true);
        print("endless body, 1 TiB announced", runCheck(announced));
    }
    // The give-up leaves a transfer running; its buffers are not worth freeing.
    std::fflush(stdout);
    std::_Exit(0);
}
