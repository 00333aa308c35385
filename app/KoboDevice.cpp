/*
 * Turns each device request into one core call: the arguments go out as UTF-8 text, a bare address
 * for the stacking-fix calls and a compact JSON object for the book calls, and the answer comes
 * back through koboOutcomeObject. No state is kept between calls.
 */
#include "KoboDevice.h"

#include <QJsonDocument>

#include "AppSettings.h"
#include "CoreClient.h"
#include "SettingsPasswords.h"
#include "lorvane_ffi.h"

namespace {

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The device parameters every library-aware call sends: the address as
// given, its stored password (empty for a key login) and the book id as a
// whole JSON number, beside the members of the library source.
QJsonObject bookParams(const AppSettings& settings, const QString& ip, qint64 bookId)
{
    QJsonObject params = QJsonDocument::fromJson(librarySourceJson(settings, false).toUtf8()).object();
    // insert replaces a member of the same name, so these values win over the library source's.
    params.insert(QStringLiteral("ip"), ip);
    params.insert(QStringLiteral("password"), koboPasswordFor(settings, ip));
    params.insert(QStringLiteral("book_id"), bookId);
    return params;
}

} // namespace

QString leadingCharacters(const QString& text, int count)
{
    qsizetype end = 0;
    for (int taken = 0; taken < count && end < text.size(); ++taken) {
        // A lone surrogate counts as one character. With count 2, the text "a", a surrogate pair,
        // "b" moves end from 0 to 1 to 3, so left(3) keeps the pair whole.
        const bool pair = text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return text.left(end);
}

QJsonObject koboOutcomeObject(const char* result)
{
    QJsonValue payload;
    QString error;
    // A successful answer whose payload is not an object also falls through to the failed outcome.
    if (parseEnvelope(result, payload, error) && payload.isObject())
        return payload.toObject();
    return QJsonObject{
        {QStringLiteral("status"), QStringLiteral("failed")},
        {QStringLiteral("message"), error},
        {QStringLiteral("code"), -1},
    };
}

QJsonObject koboStackingFixStatus(const QString& ip)
{
    return koboOutcomeObject(lorvane_stacking_fix_status(ip.toUtf8().constData()));
}

QJsonObject koboInstallStackingFix(const QString& ip)
{
    return koboOutcomeObject(lorvane_install_stacking_fix(ip.toUtf8().constData()));
}

QJsonObject koboOpenBook(const AppSettings& settings, const QString& ip, const QString& title, const QString& author,
                         qint64 bookId)
{
    QJsonObject params = bookParams(settings, ip, bookId);
    params.insert(QStringLiteral("title"), title);
    params.insert(QStringLiteral("author"), author);
    // The temporary byte array lives until the full expression ends, so the pointer stays valid
    // throughout the core call.
    return koboOutcomeObject(lorvane_open_on_kobo(compact(params).constData()));
}

QJsonObject koboSyncBook(const AppSettings& settings, const QString& ip, qint64 bookId)
{
    return koboOutcomeObject(lorvane_sync_to_kobo(compact(bookParams(settings, ip, bookId)).constData()));
}
