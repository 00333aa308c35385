#pragma once

#include <QString>

// Appends one diagnostic line to "qt-sort.txt" in the temporary folder; at
// most 250 lines per run. GUI thread only.
void sortTrace(const QString& line);

// The trace file of one run: counts its lines and stops at the cap. The
// file is opened for each line, never through a symbolic link nor into
// anything but a regular file of the user's, and is readable by its owner
// only, since the temporary folder is shared.
class SortTrace {
public:
    static constexpr int maxLines = 250;

    explicit SortTrace(QString path);
    void append(const QString& line);

    static QString defaultPath();

private:
    QString m_path;
    int m_count = 0;
};
