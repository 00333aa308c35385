#pragma once

#include <QString>

#include <optional>

#include "ResultRecords.h"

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
    // A detail load's record, read on the worker: a description may be
    // 16 MiB, too much to read on the GUI thread. Its payloadJson stays empty.
    std::optional<DetailItem> detail;
};
