#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A key kept in a file readable by its owner only, for machines without a
// desktop keyring.
class KeyFile {
public:
    explicit KeyFile(QString path);

    const QString& path() const { return m_path; }

    // The stored key, or nothing when the file is missing or not a key:
    // anything but a regular file of exactly a key's size is passed over
    // unread.
    std::optional<QByteArray> load() const;
    // Stores the key unless a valid one is already there; gives the key in
    // place afterwards (another process may have been first).
    std::optional<QByteArray> create(const QByteArray& key) const;

private:
    QString m_path;
};
