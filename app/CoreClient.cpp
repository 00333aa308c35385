/*
 * Converts what crosses the core's C boundary: result texts become JSON values or compact text,
 * cover buffers become byte arrays, and the settings become the configuration text for library
 * calls. Each result is read in place and then released through the core's own free functions, so
 * a caller must not use the pointer again. parseEnvelopeText tries a direct conversion first and
 * falls back to the full parse, which also supplies the error text.
 */
#include "CoreClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cstring>

#include "AppSettings.h"
#include "PayloadText.h"
#include "SettingsPasswords.h"

namespace {

// Qt's parser takes only an object or an array as a whole document; a lone
// number, text or null is still JSON, just not an envelope.
bool isJsonScalar(const QByteArray& text)
{
    // The text 5 becomes [5] and counts as one value, while 1,2 becomes two elements and an empty
    // text none, so both are refused.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + text + ']');
    return wrapped.isArray() && wrapped.array().size() == 1;
}

bool parseEnvelopeBytes(const QByteArray& text, QJsonValue& payload, QString& error)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    // A lone 5 therefore passes here and ends as "bad ffi envelope" below, while a cut-off {"ok":
    // is reported as bad JSON.
    if (parseError.error != QJsonParseError::NoError && !isJsonScalar(text)) {
        error = QStringLiteral("bad ffi json: ") + parseError.errorString();
        return false;
    }
    if (!document.isObject()) {
        error = QStringLiteral("bad ffi envelope");
        return false;
    }
    const QJsonObject envelope = document.object();
    // Tests for the member, not its value: {"ok":null} is a success with a null payload. When "ok"
    // and "error" are both there, "ok" wins.
    if (envelope.contains(QLatin1String("ok"))) {
        payload = envelope.value(QLatin1String("ok"));
        return true;
    }
    const QJsonValue message = envelope.value(QLatin1String("error"));
    error = message.isString() ? message.toString() : QStringLiteral("unknown ffi error");
    return false;
}

// A core's answer read where the core wrote it (it may be 16 MiB) and
// handed back once it has been read.
class CoreText {
public:
    // The byte array only points into the core's memory, so it is valid no longer than this
    // object. The text must not be null, which both callers check first.
    explicit CoreText(const char* text)
        : m_text(text)
        , m_bytes(QByteArray::fromRawData(text, qsizetype(std::strlen(text))))
    {
    }
    ~CoreText() { lorvane_free_string(const_cast<char*>(m_text)); }
    // A copy would hand the same text back to the core twice.
    CoreText(const CoreText&) = delete;
    CoreText& operator=(const CoreText&) = delete;
    const QByteArray& bytes() const { return m_bytes; }

private:
    const char* m_text;
    QByteArray m_bytes;
};

} // namespace

bool parseEnvelope(const char* result, QJsonValue& payload, QString& error)
{
    if (!result) {
        error = QStringLiteral("ffi returned null");
        return false;
    }
    const CoreText owned(result);
    return parseEnvelopeBytes(owned.bytes(), payload, error);
}

bool parseEnvelopeText(const char* result, QString& payloadJson, QString& error)
{
    if (!result) {
        error = QStringLiteral("ffi returned null");
        return false;
    }
    const CoreText owned(result);
    const QByteArray& text = owned.bytes();
    // A refusal here is not yet an error: the text is still whole and goes through the parser,
    // which decides.
    if (compactPayloadText(text, payloadJson))
        return true;
    QJsonValue payload;
    if (!parseEnvelopeBytes(text, payload, error))
        return false;
    payloadJson = compactJsonText(payload);
    return true;
}

QString compactJsonText(const QJsonValue& value)
{
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    // A lone number, text or null: written inside an array, brackets dropped.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // The text a is written as ["a"], 5 bytes; the middle 3 are "a" with its quotes.
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

QByteArray takeCoreBytes(lorvane_bytes bytes)
{
    QByteArray copy;
    if (bytes.data && bytes.len > 0)
        copy = QByteArray(reinterpret_cast<const char*>(bytes.data), static_cast<qsizetype>(bytes.len));
    // Released after the copy is made, and also when there was nothing to copy.
    lorvane_free_bytes(bytes);
    return copy;
}

// Only the first server and its first share are used. "fresh" is left out rather than set to a
// false value, so an ordinary call's text depends on the settings alone.
QString librarySourceJson(const AppSettings& settings, bool fresh)
{
    QJsonObject source;
    if (fresh)
        source.insert(QStringLiteral("fresh"), QStringLiteral("1"));

    if (settings.librarySource == QLatin1String("local")) {
        source.insert(QStringLiteral("source"), QStringLiteral("local"));
        source.insert(QStringLiteral("local_dir"), settings.localLibraryDir);
    } else {
        QString host, share, remoteDir, user, pass, domain;
        if (!settings.smbServers.isEmpty()) {
            const SmbServer& server = settings.smbServers.first();
            host = server.host;
            // User, domain and password are filled in only along with a share; a server without
            // shares gives just its host.
            if (!server.shares.isEmpty()) {
                share = server.shares.first().name;
                remoteDir = server.shares.first().calibreMetadataPath;
                user = server.user;
                domain = server.domain;
                pass = smbPasswordFor(settings, server.host);
            }
        }
        // All members are written even when empty, so the smb form has the same set of names with
        // or without a server.
        source.insert(QStringLiteral("source"), QStringLiteral("smb"));
        source.insert(QStringLiteral("local_dir"), QString());
        source.insert(QStringLiteral("host"), host);
        source.insert(QStringLiteral("share"), share);
        source.insert(QStringLiteral("remote_dir"), remoteDir);
        source.insert(QStringLiteral("user"), user);
        source.insert(QStringLiteral("pass"), pass);
        source.insert(QStringLiteral("domain"), domain);
    }
    return QString::fromUtf8(QJsonDocument(source).toJson(QJsonDocument::Compact));
}
