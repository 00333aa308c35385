/*
 * Pins down how a grid tile and a list row look, to the pixel. A test fills a BookModel, builds a
 * style option with optionFor, has paintItem run the delegate on a white image, and measures the
 * result with inkBox, allPixels or pixelAt and a colour test. Where the lettering itself matters,
 * the same words are drawn by hand into a reference image and the two are compared. The helpers
 * share Origin, so expected rectangles are relative to the item. The font set in initTestCase has
 * to be in place first, since painters and options take their default from it.
 */
#include <QApplication>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <utility>

#include "BookModel.h"
#include "ListDelegate.h"
#include "TileDelegate.h"

// The delegates are checked by painting into an image and probing pixels:
// where the cover lands, where ink of which colour appears, and what stays
// untouched. Items are painted at an offset so the geometry is checked
// relative to the item rectangle, not the image.

namespace {

// Pure blue can be told from the gray of the other texts and from the red test covers, and the
// hover green is unlike all of them.
const QColor TextColour(0, 0, 255);
const QColor HoverColour(0, 200, 0);
// Neither value is zero and they differ, so a delegate that ignores the item's position or swaps x
// and y paints in the wrong place and fails.
const QPoint Origin(10, 20);
// White space kept to the right of and below the item, so that paint spilling over its edge lands
// on the image and can be seen.
const int Margin = 10;

using PixelTest = std::function<bool(QRgb)>;

bool isWhite(QRgb p)
{
    return p == qRgb(255, 255, 255);
}
// The translucent cover box over a white background.
bool isBoxFill(QRgb p)
{
    // Holds only for a white background, as the box lets what lies under it show through.
    return p == qRgb(235, 235, 235);
}
bool isRed(QRgb p)
{
    return p == qRgb(255, 0, 0);
}
// Antialiased text in the Text colour (blue) or in gray.
bool isTextInk(QRgb p)
{
    // Blue over white lowers red and green together while blue stays at 255. A half covered pixel
    // is about (128, 128, 255), a difference of 127, and passes, gray has a difference of 0, and
    // the faintest edges, such as (200, 200, 255), are left out.
    return qBlue(p) - qRed(p) > 60 && qRed(p) == qGreen(p);
}
bool isGrayInk(QRgb p)
{
    // The limit of 225 keeps out both white and the box fill at 235, and the near equality of the
    // channels keeps out blue text and the red cover.
    return qRed(p) < 225 && qAbs(qRed(p) - qGreen(p)) < 6 && qAbs(qGreen(p) - qBlue(p)) < 6;
}
bool isAnyInk(QRgb p)
{
    return !isWhite(p);
}

// Bounding box, in item coordinates, of the pixels inside `region` (item
// coordinates, inclusive) that pass the test; null when there are none.
QRect inkBox(const QImage& image, const QRect& region, const PixelTest& test)
{
    // Uniting a null rectangle with another gives the other, so the first hit needs no special
    // case.
    QRect box;
    // QRect's bottom and right are the last row and column inside it, hence the <= in both loops.
    // The region has to stay within the painted image, at most Margin beyond the item.
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (test(image.pixel(Origin.x() + x, Origin.y() + y)))
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

// Stops at the first pixel that fails. A region without pixels would pass, so it takes a fixed
// area of real size to prove anything.
bool allPixels(const QImage& image, const QRect& region, const PixelTest& test)
{
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            if (!test(image.pixel(Origin.x() + x, Origin.y() + y)))
                return false;
    return true;
}

QRgb pixelAt(const QImage& image, int x, int y)
{
    return image.pixel(Origin.x() + x, Origin.y() + y);
}

QImage solid(int w, int h, const QColor& colour = Qt::red)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The id is the same for every book, which is enough because these tests put a single row in the
// model.
BookItem book(const QString& title, const QString& author, const QString& path, const QString& series = {},
              double seriesIndex = 0, const QString& tags = {})
{
    BookItem item;
    item.id = 1;
    item.title = title;
    item.author = author;
    item.path = path;
    item.series = series;
    item.seriesIndex = seriesIndex;
    item.tags = tags;
    return item;
}

QStyleOptionViewItem optionFor(const QSize& size, QStyle::State extra = {}, const QFont& viewFont = QFont())
{
    QStyleOptionViewItem option;
    option.rect = QRect(Origin, size);
    option.state = QStyle::State_Enabled | extra;
    option.palette.setColor(QPalette::Text, TextColour);
    option.palette.setColor(QPalette::AlternateBase, HoverColour);
    option.font = viewFont;
    // The option keeps font and metrics as separate members, so setting the font alone would leave
    // text measured with the old one.
    option.fontMetrics = QFontMetrics(viewFont);
    return option;
}

QImage paintItem(const QStyledItemDelegate& delegate, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    // The item's offset, its size and the margin together: a 200 x 300 tile at (10, 20) ends at
    // column 209 and row 319, which gives an image of 220 x 330.
    QImage image(option.rect.right() + 1 + Margin, option.rect.bottom() + 1 + Margin, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    return image;
}

const QSize TileSize(200, 300);
// Tile areas in item coordinates.
const QRect CoverBox(6, 4, 187, 240);
// Rows 246 to 279 for the title and 282 to 297 for the second line, so rows 280 and 281 between
// them stay blank.
const QRect TitleArea(0, 246, 200, 34);
const QRect SecondLineArea(0, 282, 200, 16);

// List row bands in item coordinates, for a row of the given width.
QRect listBand(int width, int top, int bottom)
{
    // Text starts at 196, past the 180 pixel picture column and its 8 pixels on either side. The
    // right edge is the last column less 9, so a width of 600 ends at 590 and one of 400 at 390.
    return QRect(QPoint(196, top), QPoint(width - 1 - 9, bottom));
}

} // namespace

class TestDelegates : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before the other slots. Text is compared pixel by pixel and sizes are
    // derived from this font, so the desktop's own setting must not leak in.
    void initTestCase() { QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10)); }

    void sizeHints()
    {
        TileDelegate tile;
        ListDelegate list;
        BookModel model;
        model.setBooks({book("T", "A", "/lib/a")});
        // The tile ignores both the option's rectangle and the index. The list row takes its width
        // from the rectangle, and its height stays at 196, the 180 of the picture with 8 above and
        // below.
        for (const QSize& size : {QSize(0, 0), QSize(50, 50), QSize(900, 196)}) {
            QCOMPARE(tile.sizeHint(optionFor(size), model.index(0)), TileSize);
            QCOMPARE(tile.sizeHint(optionFor(size), QModelIndex()), TileSize);
            QCOMPARE(list.sizeHint(optionFor(size), model.index(0)), QSize(size.width(), 196));
        }
    }

    void tagTileShowsPlaceholderNameAndCount()
    {
        BookModel model;
        model.setGroups({"Fantasy"}, {"12 books"}, {4}, {});
        QSignalSpy asked(&model, &BookModel::coverNeeded);
        TileDelegate delegate;
        const QImage image = paintItem(delegate, optionFor(TileSize), model.index(0));

        // The translucent box covers exactly its 187 x 240 pixels.
        for (const QPoint& corner :
             {CoverBox.topLeft(), CoverBox.topRight(), CoverBox.bottomLeft(), CoverBox.bottomRight()})
            QVERIFY(isBoxFill(pixelAt(image, corner.x(), corner.y())));
        // One pixel beyond each side is still white, so the box is no larger than it should be.
        QVERIFY(isWhite(pixelAt(image, CoverBox.left() - 1, CoverBox.top())));
        QVERIFY(isWhite(pixelAt(image, CoverBox.right() + 1, CoverBox.bottom())));
        QVERIFY(isWhite(pixelAt(image, CoverBox.left(), CoverBox.top() - 1)));
        QVERIFY(isWhite(pixelAt(image, CoverBox.left(), CoverBox.bottom() + 1)));

        // "No cover" in gray, centred in the box.
        const QRect placeholder = inkBox(image, CoverBox, isGrayInk);
        QVERIFY(!placeholder.isNull());
        QVERIFY(placeholder.width() > 20);
        // Text is centred by its font metrics, while this measures the ink alone, so the two
        // centres may differ by a few pixels.
        QVERIFY(qAbs(placeholder.center().x() - CoverBox.center().x()) <= 2);
        QVERIFY(qAbs(placeholder.center().y() - CoverBox.center().y()) <= 3);

        // The name in the Text colour at 9 pt and the count text in gray at
        // 8 pt, each centred in its own area.
        const QRect texts(0, 244, 200, 56);
        // QRect::contains is false for a null rectangle, so these two checks also fail when the
        // text wasn't drawn at all.
        QVERIFY(TitleArea.contains(inkBox(image, texts, isTextInk)));
        QVERIFY(SecondLineArea.contains(inkBox(image, texts, isGrayInk)));
        QImage reference(image.size(), QImage::Format_RGB32);
        reference.fill(Qt::white);
        {
            QPainter painter(&reference);
            // Starting from the painter's own font gives the family the delegate paints with, so
            // only the size has to be set.
            QFont font = painter.font();
            font.setPointSize(9);
            painter.setFont(font);
            painter.setPen(TextColour);
            painter.drawText(TitleArea.translated(Origin), Qt::AlignHCenter | Qt::TextWordWrap,
                             QStringLiteral("Fantasy"));
            font.setPointSize(8);
            painter.setFont(font);
            painter.setPen(Qt::gray);
            painter.drawText(SecondLineArea.translated(Origin), Qt::AlignHCenter, QStringLiteral("12 books"));
        }
        // The compared strip starts at row 244, just below the cover box, and runs to the last row
        // of the tile.
        QCOMPARE(image.copy(texts.translated(Origin)), reference.copy(texts.translated(Origin)));

        // The group was given no cover key, so painting its placeholder asks for nothing.
        QCOMPARE(asked.count(), 0);
    }

    // The cover keeps its proportions and grows or shrinks until it meets the box: 400 x 240 is
    // scaled by 187 / 400 to 187 x 112. Its corner is the box centre (99, 123) less half the size
    // in whole numbers, so y is 123 - 56 = 67, and for the tall one x is 99 - 15 = 84.
    void tileCoverIsScaledIntoTheBox_data()
    {
        QTest::addColumn<QSize>("coverSize");
        QTest::addColumn<QRect>("drawn");
        QTest::newRow("small square is scaled up") << QSize(100, 100) << QRect(6, 30, 187, 187);
        QTest::newRow("wide") << QSize(400, 240) << QRect(6, 67, 187, 112);
        QTest::newRow("tall") << QSize(60, 480) << QRect(84, 3, 30, 240);
        // QRect::center of the even-height box lies on its upper middle row.
        QTest::newRow("thumbnail size") << QSize(187, 240) << QRect(6, 3, 187, 240);
    }

    void tileCoverIsScaledIntoTheBox()
    {
        QFETCH(QSize, coverSize);
        QFETCH(QRect, drawn);
        BookModel model;
        model.setBooks({book("T", "A", "/lib/a")});
        model.applyCovers({{"/lib/a", solid(coverSize.width(), coverSize.height())}});
        TileDelegate delegate;
        const QImage image = paintItem(delegate, optionFor(TileSize), model.index(0));

        // The search ends at row 245, above the title, and a flat red picture stays exactly red
        // when scaled, so the exact colour test finds all of it.
        QCOMPARE(inkBox(image, QRect(0, 0, 200, 246), isRed), drawn);
        // Around the picture the box shows its fill and no placeholder text.
        const QRect uncovered = QRect(CoverBox).united(drawn);
        // A picture 240 high starts at row 3, one above the box, and so leaves the box's last row,
        // 243, uncovered. Taking both rectangles together checks that row as well.
        for (int y = uncovered.top(); y <= uncovered.bottom(); ++y)
            for (int x = uncovered.left(); x <= uncovered.right(); ++x) {
                if (drawn.contains(x, y))
                    continue;
                const QRgb p = pixelAt(image, x, y);
                QVERIFY2(CoverBox.contains(x, y) ? isBoxFill(p) : isWhite(p),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
    }

    void tileShowsCoverOnceItArrives()
    {
        BookModel model;
        model.setBooks({book("T", "A", "/lib/a")});
        QSignalSpy asked(&model, &BookModel::coverNeeded);
        QSignalSpy changed(&model, &BookModel::dataChanged);
        TileDelegate delegate;

        QImage image = paintItem(delegate, optionFor(TileSize), model.index(0));
        QVERIFY(!inkBox(image, CoverBox, isGrayInk).isNull());
        // The paint itself is what asks for the cover, by reading the picture from the model.
        QCOMPARE(asked.count(), 1);
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("/lib/a"));

        model.applyCovers({{"/lib/a", solid(187, 240)}});
        QCOMPARE(changed.count(), 1);
        image = paintItem(delegate, optionFor(TileSize), model.index(0));
        QVERIFY(inkBox(image, CoverBox, isGrayInk).isNull());
        QVERIFY(!inkBox(image, CoverBox, isRed).isNull());
        // Still the one request from the first paint: with the picture in place the second paint
        // asks for nothing.
        QCOMPARE(asked.count(), 1);
    }

    void longTileTextsWrapClipAndElide()
    {
        const QString longTitle = QStringLiteral("A very long title that goes on and on across many words until it "
                                                 "can no longer fit on the few lines that a tile has room for");
        const QString longAuthor = QStringLiteral("Somebody With An Extraordinarily Long Name And Several Surnames");
        BookModel model;
        model.setBooks({book(longTitle, longAuthor, {})});
        TileDelegate delegate;
        QFont viewFont(QStringLiteral("DejaVu Sans"));
        viewFont.setPointSize(8);
        const QImage image = paintItem(delegate, optionFor(TileSize, {}, viewFont), model.index(0));

        // The title wraps onto more lines and is cut off at the bottom of its area.
        const QRect title = inkBox(image, QRect(0, 244, 200, 38), isTextInk);
        QFont titleFont(QStringLiteral("DejaVu Sans"));
        titleFont.setPointSize(9);
        // Ink taller than one line of the 9 pt font can only come from a title that wrapped.
        QVERIFY(title.height() > QFontMetrics(titleFont).height());
        QVERIFY(title.bottom() <= TitleArea.bottom());
        QVERIFY(allPixels(image, QRect(0, 280, 200, 2), isWhite));

        // The author is elided to 196 pixels: centred inside the tile, not
        // spilling to its edges.
        const QRect author = inkBox(image, SecondLineArea, isGrayInk);
        QVERIFY(author.left() >= 1 && author.right() <= 198);
        QVERIFY(author.width() > 170);
        QVERIFY(qAbs(author.center().x() - 100) <= 2);

        // The elision is measured with the view's font, not the 8 pt one the
        // line is drawn in: a view font twice as large leaves half the text.
        viewFont.setPointSize(16);
        const QImage bigView = paintItem(delegate, optionFor(TileSize, {}, viewFont), model.index(0));
        const QRect shorter = inkBox(bigView, SecondLineArea, isGrayInk);
        // The height is unchanged, so the line is drawn in the same font as before and only its
        // text got shorter.
        QCOMPARE(shorter.height(), author.height());
        // Half is what the doubled font leads to. Two thirds allows for the cut falling between
        // whole letters.
        QVERIFY(shorter.width() < author.width() * 2 / 3);
    }

    // The picture sits in a column 180 wide that starts at x 8. One of 120 is centred, 8 + 30 =
    // 38, and one of 300 is pressed to 180 while its height stays, so its proportions are not
    // kept.
    void listPictureGeometry_data()
    {
        QTest::addColumn<QSize>("pictureSize");
        QTest::addColumn<QRect>("drawn");
        QTest::newRow("portrait") << QSize(120, 180) << QRect(38, 8, 120, 180);
        QTest::newRow("wider than the column is squeezed") << QSize(300, 180) << QRect(8, 8, 180, 180);
        QTest::newRow("square") << QSize(180, 180) << QRect(8, 8, 180, 180);
    }

    void listPictureGeometry()
    {
        QFETCH(QSize, pictureSize);
        QFETCH(QRect, drawn);
        BookModel model;
        model.setBooks({book("T", "A", "/lib/a")});
        // The model scales the list picture to 180 high, so the cover is
        // handed over at that height already.
        model.applyCovers({{"/lib/a", solid(pictureSize.width(), pictureSize.height())}});
        ListDelegate delegate;
        const QImage image = paintItem(delegate, optionFor(QSize(600, 196)), model.index(0));
        QCOMPARE(inkBox(image, QRect(0, 0, 196, 196), isRed), drawn);
        // Nothing but white and pure red: the list has no box behind the picture and no frame
        // around it.
        QVERIFY(inkBox(image, QRect(0, 0, 196, 196), [](QRgb p) { return !isWhite(p) && !isRed(p); }).isNull());
    }

    void listRowWithoutPictureLeavesTheColumnEmpty()
    {
        BookModel model;
        model.setBooks({book("T", "A", "/lib/a")});
        QSignalSpy asked(&model, &BookModel::coverNeeded);
        ListDelegate delegate;
        const QImage image = paintItem(delegate, optionFor(QSize(600, 196)), model.index(0));
        // Unlike the tile, the list draws no placeholder, and the texts don't move left into the
        // free column.
        QVERIFY(allPixels(image, QRect(0, 0, 196, 196), isWhite));
        // Painting still asked for the picture, though nothing on the row shows that it is
        // missing.
        QCOMPARE(asked.count(), 1);
    }

    void listLinesSitInTheirBands_data()
    {
        QTest::addColumn<QString>("tags");
        QTest::addColumn<QString>("series");
        QTest::addColumn<bool>("tagsLine");
        QTest::addColumn<bool>("seriesLine");
        QTest::newRow("tags and series") << "Sci-fi, Classic"
                                         << "Dune" << true << true;
        QTest::newRow("series without tags keeps its place") << ""
                                                             << "Dune" << false << true;
        QTest::newRow("tags only") << "Sci-fi"
                                   << "" << true << false;
        QTest::newRow("neither") << ""
                                 << "" << false << false;
    }

    void listLinesSitInTheirBands()
    {
        QFETCH(QString, tags);
        QFETCH(QString, series);
        QFETCH(bool, tagsLine);
        QFETCH(bool, seriesLine);
        BookModel model;
        // The index is 3 even in the cases without a series, so an index alone must not bring up a
        // series line.
        model.setBooks({book("Dune", "Frank Herbert", {}, series, 3, tags)});
        ListDelegate delegate;
        const int width = 600;
        const QImage image = paintItem(delegate, optionFor(QSize(width, 196)), model.index(0));

        // The whole height of the text column is searched, so title ink in any of the other bands
        // would fail the next check.
        const QRect textColumn = listBand(width, 0, 195);
        // Only the title is in the Text colour.
        QVERIFY(listBand(width, 78, 99).contains(inkBox(image, textColumn, isTextInk)));
        QVERIFY(!inkBox(image, listBand(width, 78, 99), isTextInk).isNull());
        // Author, tags and series lines in gray, each inside its own band.
        QVERIFY(!inkBox(image, listBand(width, 100, 117), isGrayInk).isNull());
        // Compared with the expected flag rather than just verified, so a line that shows when it
        // shouldn't fails as well.
        QCOMPARE(!inkBox(image, listBand(width, 122, 139), isGrayInk).isNull(), tagsLine);
        QCOMPARE(!inkBox(image, listBand(width, 140, 157), isGrayInk).isNull(), seriesLine);
        // These areas start at x 0 and so take in the picture column, which is empty because no
        // cover was applied.
        QVERIFY(allPixels(image, QRect(0, 0, width, 78), isWhite));
        QVERIFY(allPixels(image, QRect(0, 158, width, 38), isWhite));
        QVERIFY(allPixels(image, QRect(0, 118, width, 4), isWhite));
    }

    void seriesLineText_data()
    {
        QTest::addColumn<QString>("series");
        QTest::addColumn<double>("seriesIndex");
        QTest::addColumn<QString>("expected");
        QTest::newRow("whole index") << "Dune" << 3.0 << "Dune #3";
        QTest::newRow("fractional index") << "Dune" << 1.5 << "Dune #1.5";
        // An index of 0 is written out like any other and doesn't hide the number.
        QTest::newRow("no index") << "Dune" << 0.0 << "Dune #0";
        // With chained QString::arg calls on "%1 #%2" the inserted name would bring in markers of
        // its own, and the index would land in it as "Ten 2 of %2 #%2".
        QTest::newRow("percent signs stay text") << "Ten %1 of %2" << 2.0 << "Ten %1 of %2 #2";
    }

    void seriesLineText()
    {
        QFETCH(QString, series);
        QFETCH(double, seriesIndex);
        QFETCH(QString, expected);
        BookModel model;
        model.setBooks({book("T", "A", {}, series, seriesIndex)});
        ListDelegate delegate;
        const QStyleOptionViewItem option = optionFor(QSize(600, 196));
        const QImage image = paintItem(delegate, option, model.index(0));

        // The same text drawn by hand in the secondary font (weight 600, one
        // point smaller) at the series line's place.
        QImage reference(image.size(), QImage::Format_RGB32);
        reference.fill(Qt::white);
        {
            QPainter painter(&reference);
            QFont font = painter.font();
            font.setWeight(QFont::DemiBold);
            // The application font is 10 pt, so this gives 9. The floor of 8 matters only for
            // smaller fonts.
            font.setPointSize(qMax(8, font.pointSize() - 1));
            painter.setFont(font);
            painter.setPen(Qt::gray);
            const QRect band = listBand(600, 140, 157).translated(Origin);
            painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, expected);
        }
        const QRect band = listBand(600, 140, 157).translated(Origin);
        // Only this band is compared, as the reference holds none of the other lines.
        QCOMPARE(image.copy(band), reference.copy(band));
    }

    void authorGroupRowShowsNameAndCountOnly()
    {
        BookModel model;
        model.setGroups({"Frank Herbert"}, {"6 books"}, {9}, {"/lib/Frank Herbert/Dune (1)"});
        ListDelegate delegate;
        const QImage image = paintItem(delegate, optionFor(QSize(600, 196)), model.index(0));
        QVERIFY(!inkBox(image, listBand(600, 78, 99), isTextInk).isNull());
        QVERIFY(!inkBox(image, listBand(600, 100, 117), isGrayInk).isNull());
        // A group has no tags or series, so nothing follows the count. The picture column is blank
        // too, since its cover was never handed over.
        QVERIFY(allPixels(image, QRect(0, 118, 600, 78), isWhite));
    }

    void listTextIsElidedToTheColumn()
    {
        const QString longText = QStringLiteral("An exceedingly long text that cannot possibly fit beside the picture");
        BookModel model;
        model.setBooks({book(longText, longText, {}, longText, 1, longText)});
        ListDelegate delegate;
        // A 400 pixel row leaves text lines from 196 to 390: 195 pixels.
        const QImage image = paintItem(delegate, optionFor(QSize(400, 196)), model.index(0));
        const QRect column(QPoint(196, 0), QPoint(390, 195));
        const std::pair<int, int> lines[] = {{78, 99}, {100, 117}, {122, 139}, {140, 157}};
        for (const auto& [top, bottom] : lines) {
            // Searched over the full width of the row, so that text running out of its column on
            // either side is found and not just cut from view.
            const QRect line = inkBox(image, QRect(QPoint(0, top), QPoint(399, bottom)), isAnyInk);
            QVERIFY2(column.contains(line), qPrintable(QStringLiteral("line at %1").arg(top)));
            // A line cut for lack of room should nearly fill the column. Ending at 370 or earlier
            // would mean that it was shortened too much.
            QVERIFY(line.right() > 390 - 20);
        }
        QVERIFY(allPixels(image, QRect(391, 0, 9, 196), isWhite));
    }

    void hoverFillsTheItemAndSelectionIsNotDrawn()
    {
        BookModel model;
        model.setBooks({book("Dune", "Frank Herbert", {}, "Dune", 1, "Sci-fi")});
        TileDelegate tile;
        ListDelegate list;
        const std::pair<const QStyledItemDelegate*, QSize> cases[] = {{&tile, TileSize}, {&list, QSize(600, 196)}};
        for (const auto& [delegate, size] : cases) {
            const QImage plain = paintItem(*delegate, optionFor(size), model.index(0));
            // Selection and focus leave the image exactly as it was, so a view using these
            // delegates shows neither.
            QCOMPARE(
                paintItem(*delegate, optionFor(size, QStyle::State_Selected | QStyle::State_HasFocus), model.index(0)),
                plain);

            const QImage hovered = paintItem(*delegate, optionFor(size, QStyle::State_MouseOver), model.index(0));
            const QRect item(QPoint(0, 0), size);
            // The fill reaches all four corners, so it takes in the margins around picture and
            // text as well.
            for (const QPoint& corner : {item.topLeft(), item.topRight(), item.bottomLeft(), item.bottomRight()})
                QCOMPARE(QColor(pixelAt(hovered, corner.x(), corner.y())), HoverColour);
            // The pixels diagonally outside the first and last corner stay white, so the fill
            // stops at the item's edge.
            QVERIFY(isWhite(pixelAt(hovered, -1, -1)));
            QVERIFY(isWhite(pixelAt(hovered, size.width(), size.height())));
        }
    }

    void indexWithoutModelPaintsOnlyThePlaceholder()
    {
        TileDelegate tile;
        const QImage tileImage = paintItem(tile, optionFor(TileSize), QModelIndex());
        QVERIFY(!inkBox(tileImage, CoverBox, isGrayInk).isNull());
        // With an invalid index there are no texts to draw, while the box and its placeholder
        // above don't depend on the model.
        QVERIFY(allPixels(tileImage, QRect(0, 244, 200, 56), isWhite));

        ListDelegate list;
        const QImage listImage = paintItem(list, optionFor(QSize(600, 196)), QModelIndex());
        QVERIFY(allPixels(listImage, QRect(0, 0, 600, 196), isWhite));
    }
};

// The delegates draw text and pixmaps, which need the application object that this macro creates
// before it runs the slots.
QTEST_MAIN(TestDelegates)
#include "test_delegates.moc"
