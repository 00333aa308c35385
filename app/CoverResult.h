#pragma once

#include <QImage>
#include <QPair>
#include <QString>

// A fetched cover on its way to the model: its key and its picture (null
// when the bytes did not decode).
using CoverResult = QPair<QString, QImage>;
