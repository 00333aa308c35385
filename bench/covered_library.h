#pragma once

// A generated library in which every book has a cover of its own, and the
// covers of it that the GUI's cover disk cache holds.

#include <QCryptographicHash>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <fstream>

#include "image_fixture.h"
#include "library_fixture.h"

// Writes a library of `books` books and gives every book folder a cover.jpg
// (the core makes and keeps a thumbnail per location, so hard links to one
// picture do as well as distinct ones). Returns the folders: the cover keys.
inline QStringList writeCoveredLibrary(const std::filesystem::path& library, std::size_t books)
{
    namespace fs = std::filesystem;
    namespace fx = lorvane::fixtures;
    fx::write_library(library.string(), fx::generated_library(books));
    const auto picture = fx::make_picture(fx::PictureKind::Jpeg, 600, 900);
    const fs::path source = library / "cover-source.jpg";
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
    QStringList keys;
    for (const auto& author : fs::directory_iterator(library)) {
        if (!author.is_directory())
            continue;
        for (const auto& book : fs::directory_iterator(author.path())) {
            fs::create_hard_link(source, book.path() / "cover.jpg");
            keys.append(QString::fromStdString(book.path().string()));
        }
    }
    return keys;
}

// The covers of `keys` that the disk cache folder holds: every one was fetched.
inline int coversOnDisk(const QString& folder, const QStringList& keys)
{
    int found = 0;
    for (const QString& key : keys) {
        const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
        if (QFileInfo::exists(folder + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".jpg")))
            ++found;
    }
    return found;
}
