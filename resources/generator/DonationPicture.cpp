/*
 * Draws the donation button at its final pixel size, back to front: the outlined golden pill, the
 * heart on its left and the word beside it.
 */
#include "DonationPicture.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

constexpr int Width = 190;
constexpr int Height = 20;

// Starts at the bottom tip, curves up the left side to the notch at 28% of the height and comes
// back down as the mirror image.
QPainterPath heart(const QRectF& box)
{
    const qreal x = box.left();
    const qreal y = box.top();
    const qreal w = box.width();
    const qreal h = box.height();
    QPainterPath path;
    path.moveTo(x + w / 2, y + h);
    path.cubicTo(x - w * 0.1, y + h * 0.55, x + w * 0.05, y - h * 0.1, x + w / 2, y + h * 0.28);
    path.cubicTo(x + w * 0.95, y - h * 0.1, x + w * 1.1, y + h * 0.55, x + w / 2, y + h);
    return path;
}

} // namespace

QImage paintDonationPicture()
{
    QImage image(Width, Height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // The half-pixel inset keeps the one-pixel outline, which is centred on the path, inside the
    // image. The pill is 19 high, so the radius of 9.5 makes its ends half circles.
    const QRectF pill(0.5, 0.5, Width - 1.0, Height - 1.0);
    QLinearGradient gold(pill.topLeft(), pill.bottomLeft());
    gold.setColorAt(0.0, QColor(0xff, 0xdc, 0x7a));
    gold.setColorAt(1.0, QColor(0xf0, 0xa8, 0x2c));
    p.setPen(QPen(QColor(0xc0, 0x7a, 0x14), 1.0));
    p.setBrush(gold);
    p.drawRoundedRect(pill, Height / 2.0 - 0.5, Height / 2.0 - 0.5);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd2, 0x2f, 0x3c));
    p.drawPath(heart(QRectF(12, 5, 12, 11)));

    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(0x3a, 0x26, 0x06));
    p.drawText(QRectF(28, 0, Width - 40, Height), Qt::AlignCenter, QStringLiteral("Donate"));
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}
