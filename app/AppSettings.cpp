#include "AppSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <limits>

#include <cstdio>

#include "PasswordProtector.h"
#include "ProtectedPassword.h"
#include "RegularFile.h"

namespace {

// A real settings file is a few KB. Anything larger, and anything but a
// regular file (a FIFO there would hold the start-up before any window), is
// not read: it counts as a file that cannot be opened.
constexpr qint64 maxSettingsBytes = 1024 * 1024;

std::optional<QByteArray> readSettingsFile(const QString& path)
{
    return readRegularFile(path, maxSettingsBytes, FileLinks::Follow);
}

// Lenient readers: a missing member or one of another JSON type leaves the
// field as it was.
void readText(const QJsonObject& object, const char* key, QString& field)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isString())
        field = value.toString();
}

void readBool(const QJsonObject& object, const char* key, bool& field)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isBool())
        field = value.toBool();
}

// Only whole numbers in the signed 32-bit range count; 2.5 or 1e12 do not.
void readInt(const QJsonObject& object, const char* key, int& field)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return;
    const double number = value.toDouble();
    if (number != std::trunc(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return;
    field = static_cast<int>(number);
}

void readObject(const QJsonObject& object, const char* key, QJsonObject& field)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isObject())
        field = value.toObject();
}

SmbShare readShare(const QJsonObject& object)
{
    SmbShare share;
    readText(object, "Name", share.name);
    readText(object, "CalibreMetadataPath", share.calibreMetadataPath);
    return share;
}

SmbServer readServer(const QJsonObject& object)
{
    SmbServer server;
    readText(object, "Label", server.label);
    readText(object, "Host", server.host);
    readInt(object, "Port", server.port);
    readText(object, "User", server.user);
    readText(object, "Domain", server.domain);
    const QJsonValue shares = object.value(QLatin1String("Shares"));
    if (shares.isArray()) {
        for (const QJsonValue& share : shares.toArray())
            server.shares.append(readShare(share.toObject()));
    }
    return server;
}

// Opens the protected members of a password object. Those that cannot be
// opened here move to `sealed`, unchanged, so the next save keeps them.
void openPasswords(QJsonObject& passwords, QJsonObject& sealed, PasswordProtector& protector)
{
    for (auto it = passwords.begin(); it != passwords.end();) {
        if (!it->isString() || !ProtectedPassword::isProtected(it->toString())) {
            ++it;
            continue;
        }
        const QString stored = it->toString();
        if (const auto password = ProtectedPassword::read(stored, protector)) {
            *it = *password;
            ++it;
        } else {
            sealed.insert(it.key(), stored);
            it = passwords.erase(it);
        }
    }
}

// The file form of a password object: every text protected, except the
// empty one, which hides nothing. Nothing when a password could not be
// protected: it must not reach the file in the clear.
std::optional<QJsonObject> protectPasswords(const QJsonObject& passwords, const QJsonObject& sealed,
                                            PasswordProtector& protector)
{
    QJsonObject out;
    for (auto it = passwords.begin(); it != passwords.end(); ++it) {
        if (!it->isString() || it->toString().isEmpty()) {
            out.insert(it.key(), *it);
            continue;
        }
        const auto value = ProtectedPassword::protect(it->toString(), protector);
        if (!value)
            return std::nullopt;
        out.insert(it.key(), *value);
    }
    for (auto it = sealed.begin(); it != sealed.end(); ++it) {
        if (!out.contains(it.key()))
            out.insert(it.key(), *it);
    }
    return out;
}

QJsonArray serversToJson(const QList<SmbServer>& servers)
{
    QJsonArray array;
    for (const SmbServer& server : servers) {
        QJsonArray shares;
        for (const SmbShare& share : server.shares) {
            shares.append(QJsonObject{
                {QStringLiteral("Name"), share.name},
                {QStringLiteral("CalibreMetadataPath"), share.calibreMetadataPath},
            });
        }
        array.append(QJsonObject{
            {QStringLiteral("Label"), server.label},
            {QStringLiteral("Host"), server.host},
            {QStringLiteral("Port"), server.port},
            {QStringLiteral("User"), server.user},
            {QStringLiteral("Domain"), server.domain},
            {QStringLiteral("Shares"), shares},
        });
    }
    return array;
}

// A settings file that is there but gives no settings object (a hand edit
// with one stray comma, or a file too large to read) would be replaced by the
// defaults at the next save, servers and passwords gone. It is moved beside
// itself first, replacing an older one of that name. What is not a file at
// all (a FIFO, a socket) holds no settings and is simply replaced.
void keepUnreadableFile(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return;
    const auto content = readSettingsFile(path);
    if (content && QJsonDocument::fromJson(*content).isObject())
        return;
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(path + QStringLiteral(".unreadable"));
    ::rename(from.constData(), to.constData());
}

} // namespace

QString settingsFilePath()
{
    const QString appData = qEnvironmentVariable("APPDATA");
    const QString folder = appData.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                                             : appData + QStringLiteral("/com.morvel.Lorvane");
    return folder + QStringLiteral("/settings.json");
}

AppSettings loadSettings()
{
    return loadSettings(defaultPasswordProtector());
}

AppSettings loadSettings(PasswordProtector& protector)
{
    AppSettings settings;
    const auto content = readSettingsFile(settingsFilePath());
    if (!content)
        return settings;
    const QJsonDocument document = QJsonDocument::fromJson(*content);
    if (!document.isObject())
        return settings;
    const QJsonObject root = document.object();

    readText(root, "LibrarySource", settings.librarySource);
    readText(root, "LocalLibraryDir", settings.localLibraryDir);

    const QJsonValue servers = root.value(QLatin1String("SmbServers"));
    if (servers.isArray()) {
        for (const QJsonValue& server : servers.toArray())
            settings.smbServers.append(readServer(server.toObject()));
    }

    readObject(root, "Passwords", settings.passwords);
    readText(root, "KoboIp", settings.koboIp);

    const QJsonValue ips = root.value(QLatin1String("KoboIps"));
    if (ips.isArray()) {
        for (const QJsonValue& ip : ips.toArray())
            settings.koboIps.append(ip.toString());
    }

    readObject(root, "KoboPasswords", settings.koboPasswords);
    readBool(root, "KoboHandoffPromptDone", settings.koboHandoffPromptDone);
    readInt(root, "ThemePreference", settings.themePreference);
    readInt(root, "BrowseMode", settings.browseMode);
    settings.browseMode = std::clamp(settings.browseMode, 0, 3);
    readInt(root, "SortOrder", settings.sortOrder);
    settings.sortOrder = std::clamp(settings.sortOrder, 0, 4);
    readText(root, "ViewMode", settings.viewMode);
    if (settings.viewMode != QLatin1String("grid") && settings.viewMode != QLatin1String("list"))
        settings.viewMode = QStringLiteral("grid");
    readBool(root, "CheckForUpdates", settings.checkForUpdates);

    openPasswords(settings.passwords, settings.sealedPasswords, protector);
    openPasswords(settings.koboPasswords, settings.sealedKoboPasswords, protector);
    return settings;
}

bool saveSettings(const AppSettings& settings)
{
    return saveSettings(settings, defaultPasswordProtector());
}

bool saveSettings(const AppSettings& settings, PasswordProtector& protector)
{
    const auto passwords = protectPasswords(settings.passwords, settings.sealedPasswords, protector);
    const auto koboPasswords = protectPasswords(settings.koboPasswords, settings.sealedKoboPasswords, protector);
    if (!passwords || !koboPasswords)
        return false;

    // QJsonObject keeps its members sorted by key, as the file wants them.
    const QJsonObject root{
        {QStringLiteral("LibrarySource"), settings.librarySource},
        {QStringLiteral("LocalLibraryDir"), settings.localLibraryDir},
        {QStringLiteral("SmbServers"), serversToJson(settings.smbServers)},
        {QStringLiteral("Passwords"), *passwords},
        {QStringLiteral("KoboIp"), settings.koboIp},
        {QStringLiteral("KoboIps"), QJsonArray::fromStringList(settings.koboIps)},
        {QStringLiteral("KoboPasswords"), *koboPasswords},
        {QStringLiteral("KoboHandoffPromptDone"), settings.koboHandoffPromptDone},
        {QStringLiteral("ThemePreference"), settings.themePreference},
        {QStringLiteral("BrowseMode"), settings.browseMode},
        {QStringLiteral("SortOrder"), settings.sortOrder},
        {QStringLiteral("ViewMode"), settings.viewMode},
        {QStringLiteral("CheckForUpdates"), settings.checkForUpdates},
    };

    const QString path = settingsFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    keepUnreadableFile(path);

    // Written to a temporary file and renamed over the old one on commit, so
    // a crash or a full disk leaves the previous file whole. A folder in its
    // place is not ours to remove: the save fails.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QSaveFile keeps small writes in its buffer and still renames when
    // writing them out at commit fails, so they are flushed and checked
    // first; a failure drops the temporary file.
    const QByteArray json = QJsonDocument(root).toJson(QJsonDocument::Indented);
    if (file.write(json) != json.size() || !file.flush()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool isLibraryConfigured(const AppSettings& settings)
{
    if (settings.librarySource == QLatin1String("local"))
        return !settings.localLibraryDir.trimmed().isEmpty();
    return !settings.smbServers.isEmpty() && !settings.smbServers.first().host.trimmed().isEmpty();
}
