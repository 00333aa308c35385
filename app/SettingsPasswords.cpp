/*
 * Edits the SMB and device passwords in the settings, each kind held in two maps: one of readable
 * passwords, one of sealed values that could not be opened. Storing a non-empty password drops the
 * sealed value under the same key, which it supersedes.
 */
#include "SettingsPasswords.h"

#include "AppSettings.h"

QString smbPasswordFor(const AppSettings& settings, const QString& host)
{
    return settings.passwords.value(host).toString();
}

void setSmbPassword(AppSettings& settings, const QString& host, const QString& password)
{
    // An empty password removes only the readable entry; a sealed one stays until a new password
    // is stored or the entry is cleared.
    if (password.isEmpty()) {
        settings.passwords.remove(host);
        return;
    }
    settings.passwords.insert(host, password);
    settings.sealedPasswords.remove(host);
}

void clearSmbPassword(AppSettings& settings, const QString& host)
{
    settings.passwords.remove(host);
    settings.sealedPasswords.remove(host);
}

QString koboPasswordFor(const AppSettings& settings, const QString& ip)
{
    return settings.koboPasswords.value(ip.trimmed()).toString();
}

void setKoboPassword(AppSettings& settings, const QString& ip, const QString& password)
{
    const QString key = ip.trimmed();
    if (key.isEmpty())
        return;
    if (password.isEmpty()) {
        settings.koboPasswords.remove(key);
        return;
    }
    settings.koboPasswords.insert(key, password);
    settings.sealedKoboPasswords.remove(key);
}

void clearKoboPassword(AppSettings& settings, const QString& ip)
{
    settings.koboPasswords.remove(ip.trimmed());
    settings.sealedKoboPasswords.remove(ip.trimmed());
}

void renameKoboIp(AppSettings& settings, const QString& oldIp, const QString& newIp)
{
    const QString from = oldIp.trimmed();
    const QString to = newIp.trimmed();
    if (from.isEmpty() || to.isEmpty() || from == to)
        return;

    // An address that is not in the list changes nothing, its passwords included.
    const qsizetype index = settings.koboIps.indexOf(from);
    if (index < 0)
        return;
    settings.koboIps[index] = to;

    if (settings.koboPasswords.contains(from)) {
        const QString password = settings.koboPasswords.take(from).toString();
        // The old key is gone either way; a non-empty password replaces whatever the new address
        // had, readable or sealed.
        if (!password.isEmpty()) {
            settings.koboPasswords.insert(to, password);
            settings.sealedKoboPasswords.remove(to);
        }
    }
    // A password this account could not open moves with its device too.
    if (settings.sealedKoboPasswords.contains(from)) {
        const QJsonValue sealed = settings.sealedKoboPasswords.take(from);
        // A readable password under the new address, moved just now or there before, outranks the
        // sealed one, which is then dropped.
        if (!settings.koboPasswords.contains(to))
            settings.sealedKoboPasswords.insert(to, sealed);
    }

    if (settings.koboIp == from)
        settings.koboIp = to;
}
