#pragma once

#include <QString>

// Makes the folder and its missing parents, each private (0700) whatever the
// umask; folders already there are left as they are. False when the folder
// could not be made.
bool makePrivateFolder(const QString& path);
