/*
 * Collects PNG images and lays them out as one icon file in memory. The directory comes before the
 * image data, so each image's offset is worked out from the sizes of those ahead of it.
 */
#include "IcoFile.h"

#include <QtEndian>

namespace {

constexpr int HeaderBytes = 6;
constexpr int DirectoryEntryBytes = 16;

void appendLe16(QByteArray& out, quint16 value)
{
    char buf[2];
    qToLittleEndian(value, buf);
    out.append(buf, 2);
}

void appendLe32(QByteArray& out, quint32 value)
{
    char buf[4];
    qToLittleEndian(value, buf);
    out.append(buf, 4);
}

} // namespace

void IcoFile::addPng(int size, const QByteArray& png)
{
    entries.append({size, png});
}

QByteArray IcoFile::bytes() const
{
    QByteArray out;
    appendLe16(out, 0); // reserved
    appendLe16(out, 1); // type: icon
    appendLe16(out, quint16(entries.size()));

    // The first image follows the whole directory: with four entries it starts at 6 + 4 * 16 = 70.
    quint32 offset = HeaderBytes + DirectoryEntryBytes * quint32(entries.size());
    for (const Entry& entry : entries) {
        // A width or height of 256 is written as 0 in its one-byte field.
        const char side = char(entry.size >= 256 ? 0 : entry.size);
        out.append(side);
        out.append(side);
        out.append(char(0)); // no palette
        out.append(char(0)); // reserved
        appendLe16(out, 1);  // colour planes
        appendLe16(out, 32); // bits per pixel
        appendLe32(out, quint32(entry.png.size()));
        appendLe32(out, offset);
        offset += quint32(entry.png.size());
    }
    // Must run in the same order as the loop above, or the offsets would point at the wrong
    // images.
    for (const Entry& entry : entries)
        out.append(entry.png);
    return out;
}
