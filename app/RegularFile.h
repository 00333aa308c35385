#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Whether a symbolic link as the last part of the path is followed.
enum class FileLinks { Follow, Refuse };

// The whole content of a regular file of at most `maxBytes`, or nothing when
// the file is missing, unreadable or larger. Anything but a regular file (a
// FIFO, socket, device or folder) is refused without waiting on it or
// reading it.
std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, FileLinks links);
