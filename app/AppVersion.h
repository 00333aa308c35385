#pragma once

#include <QString>

// The program's own version, shown in the about box and compared with the
// published one by the update check.
inline const QString appVersion = QStringLiteral("1.0");
