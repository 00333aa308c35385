// libsecret pulls in GLib, whose headers use names that Qt defines as
// macros (signals): include it before any Qt header.
#include <libsecret/secret.h>

#include "LibsecretKeyring.h"

#include <QByteArray>

#include <sys/stat.h>

namespace {

constexpr int keyBytes = 32;

const SecretSchema* keySchema()
{
    static const SecretSchema schema = {"com.morvel.Lorvane.SettingsKey",
                                        SECRET_SCHEMA_NONE,
                                        {
                                            {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                        },
                                        0,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};
    return &schema;
}

constexpr const char* purpose = "settings-passwords";

} // namespace

bool LibsecretKeyring::sessionBusKnown()
{
    // GIO finds the session bus through this variable or the socket in the
    // runtime folder; otherwise it would try to autolaunch one, which can hang.
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (runtimeDir.isEmpty())
        return false;
    struct stat info { };
    const QByteArray socketPath = runtimeDir + "/bus";
    return ::stat(socketPath.constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

Keyring::Answer LibsecretKeyring::lookupKey()
{
    Answer answer;
    if (!sessionBusKnown())
        return answer;

    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(keySchema(), nullptr, &error, "purpose", purpose, nullptr);
    if (error) {
        g_error_free(error);
        return answer;
    }
    if (!secret) {
        answer.status = Answer::Missing;
        return answer;
    }
    const QByteArray key = QByteArray::fromBase64(QByteArray(secret), QByteArray::AbortOnBase64DecodingErrors);
    secret_password_free(secret);
    // Something else stored under our name: leave it alone rather than replace it.
    if (key.size() != keyBytes)
        return answer;
    answer.status = Answer::Found;
    answer.key = key;
    return answer;
}

bool LibsecretKeyring::storeKey(const QByteArray& key)
{
    if (!sessionBusKnown())
        return false;
    const QByteArray text = key.toBase64();
    GError* error = nullptr;
    const gboolean stored =
        secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "Morvel Lorvane settings key",
                                   text.constData(), nullptr, &error, "purpose", purpose, nullptr);
    if (error) {
        g_error_free(error);
        return false;
    }
    return stored;
}
