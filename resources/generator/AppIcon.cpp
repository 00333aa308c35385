/*
 * Paints the icon in the coordinates of a 256-unit canvas and leaves it to the painter's scale to
 * fit them to the requested size. The tile goes down first, then the upright books, the leaning
 * book and the shelf, each drawn over what is already there. One flag, set below 48 pixels, picks
 * the tile shape, the set of books and whether they get bands and labels.
 */
#include "AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace {

constexpr qreal Canvas = 256.0;
constexpr qreal ShelfTop = 196.0;

struct Spine {
    qreal x;
    qreal width;
    qreal top;
    QColor colour;
};

void paintTile(QPainter& p, bool small)
{
    // Small icons use the full canvas: at 16 pixels an 8-unit margin would be just half a pixel
    // wide.
    const qreal inset = small ? 0.0 : 8.0;
    const qreal radius = small ? 40.0 : 48.0;
    const QRectF tile(inset, inset, Canvas - 2 * inset, Canvas - 2 * inset);

    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0.0, QColor(0x35, 0x5c, 0x94));
    fill.setColorAt(1.0, QColor(0x1a, 0x2e, 0x52));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(tile, radius, radius);
}

// One book seen from the spine: lit from the left, with head and tail bands.
void paintBook(QPainter& p, const QRectF& spine, const QColor& colour, bool detailed)
{
    QLinearGradient shade(spine.topLeft(), spine.topRight());
    shade.setColorAt(0.0, colour.lighter(118));
    shade.setColorAt(0.55, colour);
    shade.setColorAt(1.0, colour.darker(135));
    p.setPen(Qt::NoPen);
    p.setBrush(shade);
    p.drawRoundedRect(spine, 4, 4);

    if (!detailed)
        return;
    const QColor band = colour.darker(150);
    p.setBrush(band);
    const qreal bandHeight = 6;
    p.drawRect(QRectF(spine.left(), spine.top() + 14, spine.width(), bandHeight));
    p.drawRect(QRectF(spine.left(), spine.bottom() - 14 - bandHeight, spine.width(), bandHeight));
    // A title label between the bands.
    p.setBrush(QColor(255, 255, 255, 70));
    const qreal labelWidth = spine.width() * 0.5;
    p.drawRoundedRect(QRectF(spine.center().x() - labelWidth / 2, spine.top() + 34, labelWidth, spine.height() * 0.28),
                      2, 2);
}

void paintShelf(QPainter& p)
{
    const QRectF plank(30, ShelfTop, Canvas - 60, 18);
    QLinearGradient wood(plank.topLeft(), plank.bottomLeft());
    wood.setColorAt(0.0, QColor(0xe0, 0xa0, 0x62));
    wood.setColorAt(1.0, QColor(0xa8, 0x6a, 0x34));
    p.setPen(Qt::NoPen);
    p.setBrush(wood);
    p.drawRoundedRect(plank, 4, 4);
}

} // namespace

QImage paintAppIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    const bool small = size < 48;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Canvas is a qreal, so this is not an integer division: size 16 gives a scale of 0.0625.
    p.scale(size / Canvas, size / Canvas);

    paintTile(p, small);

    // Small sizes get fewer, wider books so each stays a visible stripe.
    const QList<Spine> upright = small ? QList<Spine>{{38, 46, 72, QColor(0xf2, 0xb1, 0x34)},
                                                      {90, 40, 98, QColor(0xe0, 0x4f, 0x4a)},
                                                      {136, 44, 56, QColor(0xf5, 0xec, 0xdb)}}
                                       : QList<Spine>{{40, 34, 70, QColor(0xf2, 0xb1, 0x34)},
                                                      {78, 28, 94, QColor(0xe0, 0x4f, 0x4a)},
                                                      {110, 40, 56, QColor(0xf5, 0xec, 0xdb)}};
    for (const Spine& book : upright)
        paintBook(p, QRectF(book.x, book.top, book.width, ShelfTop - book.top), book.colour, !small);

    // The last book leans against its neighbour, pivoting on its foot.
    const Spine& neighbour = upright.last();
    const qreal lean = 20.0;
    const qreal leanHeight = small ? 118 : 124;
    const qreal leanWidth = small ? 40 : 32;
    // Turning the book moves its top left corner left by leanHeight * sin(lean), so the foot
    // stands that far from the neighbour's right edge and the corner just touches it. At large
    // sizes that is 150 + 124 * sin(20°), about 192.4.
    const qreal foot = neighbour.x + neighbour.width + leanHeight * qSin(qDegreesToRadians(lean));
    p.save();
    p.translate(foot, ShelfTop);
    // The origin is now the book's bottom left corner, and a negative angle turns
    // counterclockwise, so the top tips left. Without the restore below the shelf would be shifted
    // and tilted too.
    p.rotate(-lean);
    paintBook(p, QRectF(0, -leanHeight, leanWidth, leanHeight), QColor(0x3f, 0xb8, 0xa8), !small);
    p.restore();

    paintShelf(p);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}
