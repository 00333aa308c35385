#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

class PasswordProtector;

struct SmbShare {
    QString name;
    QString calibreMetadataPath; // the folder inside the share that holds metadata.db
};

struct SmbServer {
    QString label;
    QString host;
    int port = 445;
    QString user;
    QString domain;
    QList<SmbShare> shares;
};

// Every user setting of the program; a plain value that each window, dialog
// and background task copies. Passwords are plain text in memory.
struct AppSettings {
    QString librarySource = QStringLiteral("smb");
    QString localLibraryDir;
    QList<SmbServer> smbServers;
    QJsonObject passwords; // SMB password per server host text
    QString koboIp;
    QStringList koboIps;
    QJsonObject koboPasswords; // SSH password per trimmed device address
    bool koboHandoffPromptDone = false;
    int themePreference = 0;
    int browseMode = 0;
    int sortOrder = 0;
    QString viewMode = QStringLiteral("grid");
    bool checkForUpdates = true;

    // Protected values found in the file that this account cannot open
    // (another machine, a locked keyring), kept verbatim under the same
    // member names so that saving does not replace them by nothing. A
    // password the user enters for the same name takes their place, and
    // clearing it (clearSmbPassword, clearKoboPassword) drops them.
    QJsonObject sealedPasswords;
    QJsonObject sealedKoboPasswords;
};

QString settingsFilePath();

// Reads the settings file leniently: whatever is missing or of the wrong
// type keeps its default, and an unreadable file gives the defaults.
AppSettings loadSettings();
AppSettings loadSettings(PasswordProtector& protector);

// Replaces the file atomically with the whole record, passwords protected.
// False when the file could not be written or a password not protected; the
// previous file then stays as it was. A file there that holds no settings
// object is first moved to "settings.json.unreadable".
bool saveSettings(const AppSettings& settings);
bool saveSettings(const AppSettings& settings, PasswordProtector& protector);

bool isLibraryConfigured(const AppSettings& settings);
