#include "KeyFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

#include "PrivateFile.h"
#include "RegularFile.h"

namespace {

constexpr qsizetype keyBytes = 32;

} // namespace

KeyFile::KeyFile(QString path)
    : m_path(std::move(path))
{
}

std::optional<QByteArray> KeyFile::load() const
{
    // Never through a symbolic link, and only a regular file of a key's size.
    auto key = readRegularFile(m_path, keyBytes, FileLinks::Refuse);
    if (!key || key->size() != keyBytes)
        return std::nullopt;
    return key;
}

std::optional<QByteArray> KeyFile::create(const QByteArray& key) const
{
    if (key.size() != keyBytes)
        return std::nullopt;
    if (auto existing = load())
        return existing;

    const QFileInfo info(m_path);
    QDir().mkpath(info.absolutePath());

    // Written whole under a private name first, so no reader ever takes a
    // partial file for the key.
    const auto temp = writePrivateTempFile(m_path, key);
    if (!temp)
        return std::nullopt;

    const QByteArray native = QFile::encodeName(m_path);
    // link() never replaces a key that another process stored meanwhile.
    if (::link(temp->constData(), native.constData()) != 0 && errno == EEXIST && !load()) {
        // A leftover that holds no key was never used to seal anything.
        ::rename(temp->constData(), native.constData());
    }
    ::unlink(temp->constData());
    return load(); // ours, or the one another process stored first
}
