#pragma once

// What the GUI benches share: they run in a scratch folder of their own and
// point the program at a local library there, never at the user's files.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include "AppSettings.h"

// Settings, caches, the trace and (unless told otherwise) temporary files go
// to the folder; no session bus is reached.
inline void useScratchFolders(const QString& folder, bool withTemporaryFiles = true)
{
    for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        qputenv(name, folder.toUtf8());
    if (withTemporaryFiles)
        qputenv("TMPDIR", folder.toUtf8());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "");
}

// A settings file naming the local library, with no update check: it would
// reach for the maker's site while timing.
inline bool writeLocalLibrarySettings(const QString& library)
{
    QDir().mkpath(QFileInfo(settingsFilePath()).absolutePath());
    QFile settingsFile(settingsFilePath());
    if (!settingsFile.open(QIODevice::WriteOnly))
        return false;
    settingsFile.write(
        QJsonDocument(QJsonObject{{"LibrarySource", "local"}, {"LocalLibraryDir", library}, {"CheckForUpdates", false}})
            .toJson());
    return settingsFile.flush();
}
