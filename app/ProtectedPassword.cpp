/*
 * Turns a password into a marker plus Base64 text and back, leaving the sealing to the protector
 * passed in. Reading returns a value without the family prefix as it stands, and decodes and
 * unseals only one with this scheme's marker.
 */
#include "ProtectedPassword.h"

#include <QByteArray>

#include "PasswordProtector.h"

namespace ProtectedPassword {

namespace {

const QString& familyPrefix()
{
    static const QString prefix = QStringLiteral("lvprot:");
    return prefix;
}

} // namespace

QString marker()
{
    return QStringLiteral("lvprot:aesgcm:");
}

bool isProtected(const QString& value)
{
    return value.startsWith(familyPrefix());
}

std::optional<QString> protect(const QString& password, PasswordProtector& protector)
{
    const auto sealed = protector.protect(password.toUtf8());
    if (!sealed)
        return std::nullopt;
    return marker() + QString::fromLatin1(sealed->toBase64());
}

std::optional<QString> read(const QString& value, PasswordProtector& protector)
{
    if (!isProtected(value))
        return value;
    // Another scheme's value passes the prefix test but stops here, so its sealed text is not
    // taken for a plain password.
    if (!value.startsWith(marker()))
        return std::nullopt;
    const auto decoded =
        QByteArray::fromBase64Encoding(value.mid(marker().size()).toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    const auto plain = protector.unprotect(*decoded);
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

} // namespace ProtectedPassword
