#pragma once

#include <QStyledItemDelegate>

// Paints one row of the list: the list picture on the left and up to four
// text lines (title, author or count, tags, series) beside it. Selection and
// focus are not drawn; only the hover highlight is.
class ListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Every row has this height and the width the view gives it.
    static constexpr int RowHeight = 196;

    explicit ListDelegate(QObject* parent = nullptr);
    ~ListDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
