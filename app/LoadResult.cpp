/*
 * Maps a load kind to the fixed word that trace lines print.
 */
#include "LoadResult.h"

QString loadKindText(LoadKind kind)
{
    switch (kind) {
    case LoadKind::Root:
        return QStringLiteral("root");
    case LoadKind::Drill:
        return QStringLiteral("drill");
    case LoadKind::Search:
        return QStringLiteral("search");
    case LoadKind::Detail:
        return QStringLiteral("detail");
    }
    // Reached only by a value outside the enumerators.
    return QString();
}
