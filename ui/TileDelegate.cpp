/*
 * Draws a grid tile back to front at fixed offsets from its top left corner: hover fill, tinted
 * cover box, cover or placeholder, title, second line. Cover and texts are read from the model's
 * roles at each paint, so the delegate keeps no state of its own. The tile size is constant, so
 * the offsets must keep fitting inside it.
 */
#include "TileDelegate.h"

#include <QPainter>
#include <QPixmap>

#include "BookModel.h"

namespace {

// The box the cover thumbnails are made for (187 x 240), inside the tile.
constexpr int CoverLeft = 6;
constexpr int CoverTop = 4;
constexpr int CoverWidth = 187;
constexpr int CoverHeight = 240;

constexpr int TitleTop = 246;
constexpr int TitleHeight = 34;
constexpr int SecondLineTop = 282;
constexpr int SecondLineHeight = 16;
constexpr int SecondLineElideWidth = 196;

const QColor CoverBoxColor(0, 0, 0, 20);

} // namespace

TileDelegate::TileDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

TileDelegate::~TileDelegate() = default;

void TileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Pen and font change below, so a return before the matching restore would hand the caller an
    // altered painter.
    painter->save();
    if (option.state.testFlag(QStyle::State_MouseOver))
        painter->fillRect(option.rect, option.palette.brush(QPalette::Current, QPalette::AlternateBase));

    const int x = option.rect.x();
    const int y = option.rect.y();
    const QRect coverBox(x + CoverLeft, y + CoverTop, CoverWidth, CoverHeight);

    // Reading the role is what asks the store for a cover not loaded yet.
    const QPixmap cover = index.data(BookModel::TileCoverRole).value<QPixmap>();
    painter->fillRect(coverBox, CoverBoxColor);
    if (!cover.isNull()) {
        // The largest size that fits, scaling up or down: a 300 x 200 cover becomes 187 x 124.
        const QSize target = cover.size().scaled(coverBox.size(), Qt::KeepAspectRatio);
        const QPoint centre = coverBox.center();
        const QRectF targetRect(centre.x() - target.width() / 2, centre.y() - target.height() / 2, target.width(),
                                target.height());
        painter->drawPixmap(targetRect, cover, QRectF());
    } else {
        painter->setPen(Qt::gray);
        painter->drawText(coverBox, Qt::AlignCenter, QStringLiteral("No cover"));
    }

    QFont font = painter->font();
    font.setPointSize(9);
    painter->setFont(font);
    // Set anew because the placeholder branch leaves the pen gray.
    painter->setPen(option.palette.brush(QPalette::Current, QPalette::Text).color());
    // Lines beyond the rectangle are clipped, not elided.
    painter->drawText(QRect(x, y + TitleTop, TileWidth, TitleHeight), Qt::AlignHCenter | Qt::TextWordWrap,
                      index.data(BookModel::TitleRole).toString());

    font.setPointSize(8);
    painter->setFont(font);
    painter->setPen(Qt::gray);
    // Elided with the view's metrics, as the grid measures its texts.
    const QString secondLine = option.fontMetrics.elidedText(index.data(BookModel::AuthorRole).toString(),
                                                             Qt::ElideRight, SecondLineElideWidth);
    painter->drawText(QRect(x, y + SecondLineTop, TileWidth, SecondLineHeight), Qt::AlignHCenter, secondLine);

    painter->restore();
}

QSize TileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return {TileWidth, TileHeight};
}
