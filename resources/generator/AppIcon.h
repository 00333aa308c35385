#pragma once

#include <QImage>

// The application icon: a small shelf of books on a blue tile. Drawn on a
// 256-unit canvas and scaled, with the fine details left out below 48 px
// where they would only blur.
QImage paintAppIcon(int size);
