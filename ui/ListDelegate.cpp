#include "ListDelegate.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

#include "BookModel.h"

namespace {

// The picture column: 180 pixels wide after an 8 pixel margin.
constexpr int PictureLeft = 8;
constexpr int PictureBox = 180;

// The text column runs from TextLeft to 9 pixels before the row's right edge.
constexpr int TextLeft = 196;
constexpr int TextRightMargin = 9;

// Fixed line positions (top, height): a missing tags line leaves its gap.
constexpr int TitleTop = 78;
constexpr int TitleHeight = 22;
constexpr int AuthorTop = 100;
constexpr int TagsTop = 122;
constexpr int SeriesTop = 140;
constexpr int LineHeight = 18;

constexpr int MinimumSecondaryPointSize = 8;

} // namespace

ListDelegate::ListDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

ListDelegate::~ListDelegate() = default;

void ListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    if (option.state.testFlag(QStyle::State_MouseOver))
        painter->fillRect(option.rect, option.palette.brush(QPalette::Current, QPalette::AlternateBase));

    const int x = option.rect.x();
    const int y = option.rect.y();

    // The model already scaled the picture to 180 high; a wider one is
    // squeezed into the column.
    const QPixmap picture = index.data(Qt::DecorationRole).value<QPixmap>();
    if (!picture.isNull()) {
        const int dw = std::min(picture.width(), PictureBox);
        const int dh = std::min(picture.height(), PictureBox);
        painter->drawPixmap(QRect(x + PictureLeft + (PictureBox - dw) / 2, y + (RowHeight - dh) / 2, dw, dh), picture);
    }

    const QString title = index.data(BookModel::TitleRole).toString();
    const QString author = index.data(BookModel::AuthorRole).toString();
    const QString tags = index.data(BookModel::TagsRole).toString();
    const QString series = index.data(BookModel::SeriesRole).toString();
    const double seriesIndex = index.data(BookModel::SeriesIndexRole).toDouble();

    const int textLeft = x + TextLeft;
    const int textWidth = option.rect.width() - TextLeft - TextRightMargin;
    const Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;

    QFont font = painter->font();
    font.setWeight(QFont::DemiBold);
    painter->setFont(font);
    painter->setPen(option.palette.brush(QPalette::Current, QPalette::Text).color());
    painter->drawText(QRect(textLeft, y + TitleTop, textWidth, TitleHeight), alignment,
                      painter->fontMetrics().elidedText(title, Qt::ElideRight, textWidth));

    font.setPointSize(std::max(MinimumSecondaryPointSize, font.pointSize() - 1));
    painter->setFont(font);
    painter->setPen(Qt::gray);
    const QFontMetrics secondary = painter->fontMetrics();
    const auto drawLine = [&](int top, const QString& text) {
        painter->drawText(QRect(textLeft, y + top, textWidth, LineHeight), alignment,
                          secondary.elidedText(text, Qt::ElideRight, textWidth));
    };

    drawLine(AuthorTop, author);
    if (!tags.isEmpty())
        drawLine(TagsTop, tags);
    if (!series.isEmpty()) {
        // Both values go in one pass, so a '%' sequence inside the series
        // name is never taken for a placeholder.
        drawLine(SeriesTop, QStringLiteral("%1 #%2").arg(series, QStringLiteral("%1").arg(seriesIndex, 0, 'g', -1)));
    }

    painter->restore();
}

QSize ListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return {option.rect.width(), RowHeight};
}
