/*
 * Turns a cover key into a picture in one blocking run: core call, then disk store, then decode.
 */
#include "CoverFetch.h"

#include <QByteArray>
#include <QImage>

#include "CoreClient.h"
#include "CoverDiskCache.h"
#include "lorvane_ffi.h"

CoverResult fetchCoverImage(CoverDiskCache& diskCache, const QString& sourceJson, const QString& key)
{
    // The UTF-8 arrays are named so that they outlive the core call, which reads them through bare
    // pointers.
    const QByteArray source = sourceJson.toUtf8();
    const QByteArray location = key.toUtf8();
    const QByteArray bytes =
        takeCoreBytes(lorvane_cover(source.constData(), location.constData(), CoverFetchWidth, CoverFetchHeight));

    QImage image;
    if (!bytes.isEmpty()) {
        diskCache.store(key, bytes);
        image = QImage::fromData(bytes);
    }
    return {key, image};
}
