#pragma once

#include <QByteArray>

#include <optional>

// Seals secrets so that only this user account can open them again; the
// settings file keeps its passwords in this form.
class PasswordProtector {
public:
    virtual ~PasswordProtector() = default;

    // The sealed form of the bytes, or nothing when no key is available.
    virtual std::optional<QByteArray> protect(const QByteArray& plain) = 0;
    // The original bytes, or nothing when the blob cannot be opened here.
    virtual std::optional<QByteArray> unprotect(const QByteArray& sealed) = 0;
};

// The protector of this user account: a key held by the desktop keyring,
// else by a key file beside the settings file. Shared by the whole process.
PasswordProtector& defaultPasswordProtector();
