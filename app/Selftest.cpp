/*
 * Checks from the command line that the core answers: one function looks for the switch, the other
 * parses the core's version envelope and turns the outcome into output and an exit code.
 */
#include "Selftest.h"

#include <cstdio>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "CoreClient.h"
#include "lorvane_ffi.h"

bool selftestRequested(int argc, const char* const argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (QString::fromUtf8(argv[i]) == QLatin1String("--selftest"))
            return true;
    }
    return false;
}

int runSelftest()
{
    QJsonValue payload;
    QString error;
    if (parseEnvelope(lorvane_version(), payload, error)) {
        // A payload that is not an object prints as the empty object.
        const QByteArray out = QJsonDocument(payload.toObject()).toJson(QJsonDocument::Compact);
        // Written by length and with no newline added, so standard output holds exactly the JSON.
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        return 0;
    }
    std::fprintf(stderr, "version failed: %s\n", error.toUtf8().constData());
    return 1;
}
