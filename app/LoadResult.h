#pragma once

#include <QString>

// What a background load of the store asked the core for.
enum class LoadKind { Root, Drill, Search, Detail };

// The kind's name in trace lines: "root", "drill", "search" or "detail".
QString loadKindText(LoadKind kind);

// What one background load of the store hands back to the GUI thread. The
// store names it LorvaneStore::LoadResult.
struct LoadResult {
    LoadKind kind = LoadKind::Root;
    QString payloadJson; // the envelope's "ok" value as compact JSON; empty on failure
    QString error;       // empty on success
};
