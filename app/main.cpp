#include <cstdio>
#include <cstring>

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "CoreClient.h"
#include "lorvane_ffi.h"

namespace {

// "--selftest": print the core's version payload and exit, before any
// application object exists, so it needs no display and writes nothing.
int runSelfTest()
{
    QJsonValue payload;
    QString error;
    if (parseEnvelope(lorvane_version(), payload, error)) {
        const QByteArray out = QJsonDocument(payload.toObject()).toJson(QJsonDocument::Compact);
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        return 0;
    }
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
