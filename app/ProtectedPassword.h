#pragma once

#include <QString>

#include <optional>

class PasswordProtector;

// The form of a password in the settings file: a marker, then the Base64 of
// the protector's sealed bytes. Every protected value begins with
// "lvprot:" and names its scheme next ("lvprot:aesgcm:" here; a build for
// another system writes its own scheme). A value without that beginning is
// a plain password, as older files hold them.
namespace ProtectedPassword {

QString marker();

bool isProtected(const QString& value);

// Nothing when the protector has no key to seal with.
std::optional<QString> protect(const QString& password, PasswordProtector& protector);

// The password a stored value stands for; nothing when it is protected in a
// way this account cannot open (another scheme, another key, damaged).
std::optional<QString> read(const QString& value, PasswordProtector& protector);

} // namespace ProtectedPassword
