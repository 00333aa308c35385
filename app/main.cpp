#include <cstdio>
#include <cstring>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "lorvane_ffi.h"

namespace {

// "--selftest": print the core's version payload and exit, before any
// application object exists, so it needs no display and writes nothing.
int runSelfTest()
{
    char* raw = lorvane_version();
    const QByteArray text = raw ? QByteArray(raw) : QByteArray();
    lorvane_free_string(raw);

    const QJsonDocument doc = QJsonDocument::fromJson(text);
    const QJsonObject envelope = doc.object();
    if (raw && envelope.contains(QStringLiteral("ok"))) {
        const QJsonValue payload = envelope.value(QStringLiteral("ok"));
        const QByteArray out = payload.isObject() ? QJsonDocument(payload.toObject()).toJson(QJsonDocument::Compact)
                                                  : QByteArray();
        std::printf("%s\n", out.constData());
        return 0;
    }
    const QString error = raw ? envelope.value(QStringLiteral("error")).toString() : QStringLiteral("ffi returned null");
    std::fprintf(stderr, "version failed: %s\n", error.toUtf8().constData());
    return 1;
}

} // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--selftest") == 0)
            return runSelfTest();
    }
    std::fprintf(stderr, "The window is not built yet; run with --selftest.\n");
    return 1;
}
