#pragma once

#include <QString>

// What one background load of the store hands back to the GUI thread. The
// store names it LorvaneStore::LoadResult.
struct LoadResult {
    QString kind;        // "root", "drill", "search" or "detail"
    QString payloadJson; // the envelope's "ok" value as compact JSON; empty on failure
    QString error;       // empty on success
};
