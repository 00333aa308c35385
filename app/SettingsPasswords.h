#pragma once

#include <QString>

struct AppSettings;

// SMB passwords are keyed by the host text exactly as given.
QString smbPasswordFor(const AppSettings& settings, const QString& host);
void setSmbPassword(AppSettings& settings, const QString& host, const QString& password);

// Removes the host's password, also one kept sealed because it could not be
// opened here: the user cleared the field.
void clearSmbPassword(AppSettings& settings, const QString& host);

// Device passwords are keyed by the address with surrounding blanks removed.
QString koboPasswordFor(const AppSettings& settings, const QString& ip);
void setKoboPassword(AppSettings& settings, const QString& ip, const QString& password);
// As clearSmbPassword, for a device.
void clearKoboPassword(AppSettings& settings, const QString& ip);
void renameKoboIp(AppSettings& settings, const QString& oldIp, const QString& newIp);
