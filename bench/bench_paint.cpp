// Time to paint one viewport of the grid (TileDelegate) and of the list
// (ListDelegate) over a model of 50,000 books whose visible rows have their
// covers, at the main window's size. The floor is the same covers blitted
// with QPainter alone, without a view or a delegate.
//
// Usage: bench_paint [runs]   (runs per figure, default 30)

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "BookModel.h"
#include "ListDelegate.h"
#include "Theme.h"
#include "TileDelegate.h"

namespace {

// Fills one model, puts a grid view and a list view over it, and measures each at the top and
// again scrolled to the middle. For each position, report finds the rows in view, gives them
// covers through the model, then times a render of the viewport against plain drawing of the same
// pixmaps. Both views share the model, so covers given for one measurement are still handed to the
// model when the next one starts. Scrolling and event processing have to come before report,
// because it reads the item rectangles as they stand.
constexpr int BookCount = 50000;
// The grid view inside the main window: 844 pixels plus a scroll bar wide,
// and what the window's 818 pixels leave below the menu and tool bars.
constexpr int ViewWidthWithoutScrollBar = 844;
constexpr int ViewHeight = 700;

// Every field is derived from the index, so each run paints the same data. For i = 1000 the book
// has id 1001, author number 3 (1000 % 997), no series (1000 % 3 is 1) and the tag "Tag 12" (1000
// % 13).
QList<BookItem> makeBooks()
{
    QList<BookItem> books;
    books.reserve(BookCount);
    for (int i = 0; i < BookCount; ++i) {
        BookItem book;
        book.id = i + 1;
        book.title = QStringLiteral("The Chronicles of Something Remarkable, Volume %1").arg(i);
        book.author = QStringLiteral("Author Number %1 With A Middle Name").arg(i % 997);
        // The first arg fills %1 and the second fills both %2 markers. Since i + 1 is part of it,
        // the path is unique, which matters because giveCovers names each cover by its book's
        // path.
        book.path = QStringLiteral("/library/Author %1/Book %2 (%2)").arg(i % 997).arg(i + 1);
        if (i % 3 == 0) {
            book.series = QStringLiteral("Series %1").arg(i % 101);
            book.seriesIndex = 1 + i % 7;
        }
        if (i % 2 == 0)
            book.tags = QStringLiteral("Fiction, Fantasy, Tag %1").arg(i % 13);
        books.append(book);
    }
    return books;
}

// A decoded thumbnail as the cover pipeline hands it over: at most 187 x 240.
QImage makeCover(int seed)
{
    // The image starts with undefined pixels; the gradient fill below covers all of them.
    QImage image(187, 240, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 187, 240);
    // The remainder keeps the hue within the 0 to 359 that fromHsv accepts: seed 10 gives 370 %
    // 360 = 10 here and 530 % 360 = 170 for the lower colour.
    gradient.setColorAt(0, QColor::fromHsv(seed * 37 % 360, 160, 200));
    gradient.setColorAt(1, QColor::fromHsv(seed * 53 % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    painter.drawText(image.rect(), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("Cover %1").arg(seed));
    return image;
}

// Rows whose item rectangle meets the viewport.
std::vector<int> visibleRows(const QListView& view)
{
    std::vector<int> rows;
    const QRect viewport = view.viewport()->rect();
    const QModelIndex first = view.indexAt(QPoint(1, 1));
    // Starts 8 rows before the item at the corner, to catch earlier items that still reach into
    // view: row 25000 starts the scan at 24992, row 3 at 0. If the corner falls on no item, the
    // scan starts at row 0.
    for (int row = std::max(0, first.isValid() ? first.row() - 8 : 0); row < view.model()->rowCount(); ++row) {
        const QRect rect = view.visualRect(view.model()->index(row, 0));
        // Stopping here relies on item tops never decreasing with the row number; without it the
        // scan would run through the whole model.
        if (rect.top() > viewport.bottom())
            break;
        if (rect.intersects(viewport))
            rows.push_back(row);
    }
    return rows;
}

void giveCovers(BookModel& model, const std::vector<int>& rows)
{
    QList<CoverResult> covers;
    for (int row : rows)
        covers.append({model.index(row).data(BookModel::PathRole).toString(), makeCover(row)});
    model.applyCovers(covers);
}

// Calls work runs + 1 times and leaves the first call out of the figures. It needs runs to be at
// least 1, which main ensures. For an even count it takes the upper of the two middle times: with
// 30 runs, index 15, the 16th smallest.
double medianMs(int runs, const std::function<void()>& work)
{
    work(); // warm-up: glyph caches, pixmap conversions
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char* what, const QListView& view, BookModel& model, int runs)
{
    const std::vector<int> rows = visibleRows(view);
    giveCovers(model, rows);
    // Lets updates queued by the new covers finish here instead of inside the first timed paint.
    QApplication::processEvents();

    const QSize size = view.viewport()->size();
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    const double viewMs = medianMs(runs, [&] {
        // The floor fills the target too, so this cost is in both figures.
        target.fill(Qt::white);
        // Rendering into an image paints at once, within the timed call, where an update request
        // would only queue a paint.
        view.viewport()->render(&target);
    });

    // Floor: the same pictures drawn where the view puts them, nothing else.
    const int role = view.viewMode() == QListView::IconMode ? int(BookModel::TileCoverRole) : int(Qt::DecorationRole);
    // Rectangles and pixmaps are collected before timing, so the floor includes no model lookups
    // or layout queries.
    std::vector<std::pair<QRect, QPixmap>> pictures;
    for (int row : rows) {
        const QModelIndex index = model.index(row);
        pictures.emplace_back(view.visualRect(index), index.data(role).value<QPixmap>());
    }
    const double floorMs = medianMs(runs, [&] {
        target.fill(Qt::white);
        QPainter painter(&target);
        for (const auto& [rect, pixmap] : pictures)
            painter.drawPixmap(rect.topLeft(), pixmap);
    });

    std::printf("%-34s viewport %dx%d, %3zu items: median %7.3f ms | floor (covers blitted) %7.3f ms | ratio %5.1f\n",
                what, size.width(), size.height(), rows.size(), viewMs, floorMs, viewMs / floorMs);
}

} // namespace

int main(int argc, char** argv)
{
    // Has to happen before QApplication is constructed, which picks its platform then. A platform
    // already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyTheme(1);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;

    BookModel model;
    QElapsedTimer fill;
    fill.start();
    // The timer is already running when makeBooks is called, so the printed time includes
    // generating the books.
    model.setBooks(makeBooks());
    std::printf("model: %d books set in %.1f ms; %d runs per figure\n", BookCount, fill.nsecsElapsed() / 1e6, runs);

    // The extra width makes up for what the vertical scroll bar takes from the viewport.
    const int width = ViewWidthWithoutScrollBar + QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);

    QListView grid;
    grid.setViewMode(QListView::IconMode);
    grid.setResizeMode(QListView::Adjust);
    grid.setMovement(QListView::Static);
    grid.setSpacing(12);
    grid.setGridSize(QSize(TileDelegate::TileWidth, TileDelegate::TileHeight));
    grid.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the view take one item's size for all instead of asking the delegate about 50,000 rows.
    grid.setUniformItemSizes(true);
    grid.setModel(&model);
    // The view does not take ownership of its delegate; the parent passed here is what deletes it.
    grid.setItemDelegate(new TileDelegate(&grid));
    grid.resize(width, ViewHeight);
    grid.show();
    QApplication::processEvents();

    QListView list;
    list.setUniformItemSizes(true);
    list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list.setIconSize(QSize(54, 60));
    list.setModel(&model);
    list.setItemDelegate(new ListDelegate(&list));
    list.resize(width, ViewHeight);
    list.show();
    QApplication::processEvents();

    report("grid, top", grid, model, runs);
    grid.scrollTo(model.index(BookCount / 2), QAbstractItemView::PositionAtTop);
    // Lets the scroll and any pending layout settle before report asks which rows are visible.
    QApplication::processEvents();
    report("grid, middle (row 25,000)", grid, model, runs);

    report("list, top", list, model, runs);
    list.scrollTo(model.index(BookCount / 2), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    report("list, middle (row 25,000)", list, model, runs);

    const QRect firstListRow = list.visualRect(model.index(list.indexAt(QPoint(1, 1)).row()));
    std::printf("list row rectangle: %dx%d\n", firstListRow.width(), firstListRow.height());
    return 0;
}
