#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Writes every byte to the descriptor, going on after an interruption;
// false when a write fails or writes nothing.
bool writeAll(int fd, const QByteArray& bytes);

// A new private (0600) file beside `path` holding all of `bytes`, synced to
// disk, under a name of its own: its native name, or nothing (and no file)
// when any step fails, a full disk included.
std::optional<QByteArray> writePrivateTempFile(const QString& path, const QByteArray& bytes);

// Puts a private file holding `bytes` at `path`: written whole beside it,
// then renamed over whatever stands there. A symbolic link at `path` is
// replaced, never followed. On failure `path` is left as it was and no
// temporary file remains.
bool replaceWithPrivateFile(const QString& path, const QByteArray& bytes);
