#pragma once

#include <QStyledItemDelegate>

// Paints one cover tile of the grid: the cover (or a "No cover" box), the
// title under it and the author or count text below that. Selection and focus
// are not drawn; only the hover highlight is.
class TileDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Every tile has this size; the grid view uses it as its grid size.
    static constexpr int TileWidth = 200;
    static constexpr int TileHeight = 300;

    explicit TileDelegate(QObject* parent = nullptr);
    ~TileDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
