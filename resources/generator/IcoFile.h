#pragma once

#include <QByteArray>
#include <QList>

// A Windows icon file whose images are stored as PNG, the form the
// shell and Qt's ICO reader both accept for every size up to 256 px.
class IcoFile {
public:
    // Adds one square image; png holds the complete PNG file of it.
    void addPng(int size, const QByteArray& png);

    // The whole file: header, directory, then the PNG data in order.
    QByteArray bytes() const;

private:
    struct Entry {
        int size;
        QByteArray png;
    };
    QList<Entry> entries;
};
