#pragma once

#include <QString>

#include "CoverResult.h"

class CoverDiskCache;

// The box every cover is fetched for: the cover area of a grid tile.
constexpr unsigned CoverFetchWidth = 187;
constexpr unsigned CoverFetchHeight = 240;

// One cover fetch, run on a pool thread: asks the core for the cover of
// `key` fitting the box, keeps the bytes in the disk cache (also when they
// will not decode) and decodes them. The picture is null when the core had
// no cover or the bytes did not decode. The task reaches nothing but the
// disk cache it is given, which its caller keeps alive for it.
CoverResult fetchCoverImage(CoverDiskCache& diskCache, const QString& sourceJson, const QString& key);
