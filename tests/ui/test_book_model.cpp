/*
 * Drives the book model from outside: rows go in through setBooks or setGroups, covers through
 * applyCovers, and results are read back by role. Reading a picture the model lacks emits
 * coverNeeded with the row's key, and a later applyCovers with that key fills it in, so many tests
 * watch this loop with signal spies. Two tests hand in more pictures than the cache may hold, to
 * see which are kept and which go, one of them with a real view painting. Order matters, since
 * setBooks drops the pictures applied before it.
 */
#include <QAbstractItemModelTester>
#include <QListView>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "BookModel.h"
#include "CoverPixmapCache.h"
#include "TileDelegate.h"
#include "rows_on_screen.h"

namespace {

// The title is built from the id, so id 5 gives "Title 5", and the fields differ from each other
// so that a role returning the wrong one shows up.
BookItem book(qint64 id, const QString& path)
{
    BookItem item;
    item.id = id;
    item.title = QStringLiteral("Title %1").arg(id);
    item.author = QStringLiteral("Author");
    item.path = path;
    item.series = QStringLiteral("S");
    item.seriesIndex = 2.5;
    item.tags = QStringLiteral("a, b");
    // bookAtRebuildsTheRow expects this field back empty, which proves something only if it goes
    // in filled.
    item.coverHash = QStringLiteral("ignored");
    return item;
}

QImage picture(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

// Row number, id and path ending are the same, so a test can work out a cover key from a row: row
// 7 has the key "/lib/7".
QList<BookItem> numberedBooks(int count)
{
    QList<BookItem> books;
    for (int i = 0; i < count; ++i)
        books.append(book(i, QStringLiteral("/lib/%1").arg(i)));
    return books;
}

// Answers every cover request from memory a moment later, in one batch, as
// the store does for the covers it holds.
class InstantCovers : public QObject {
public:
    explicit InstantCovers(BookModel* model)
        : m_model(model)
    {
        m_flush.setSingleShot(true);
        m_flush.setInterval(10);
        connect(model, &BookModel::coverNeeded, this, [this](const QString& key) {
            m_asked.insert(key);
            // The wait counts from the first request and later ones don't restart it, so steady
            // painting can't put the batch off for longer than the 10 ms interval.
            if (!m_flush.isActive())
                m_flush.start();
        });
        connect(&m_flush, &QTimer::timeout, this, [this] {
            QList<CoverResult> batch;
            for (const QString& key : std::as_const(m_asked))
                batch.append({key, picture(187, 240)});
            // Emptied before the covers go out, because applyCovers emits dataChanged and whatever
            // reacts to that may ask for more. Those keys belong to the next batch and would be
            // lost if the set were cleared afterwards.
            m_asked.clear();
            m_model->applyCovers(batch);
        });
    }

private:
    // Not owned. The model has to outlive this object, so a test declares it first.
    BookModel* m_model;
    // A set, because the model asks again at each read of a lacking picture, and one answer for a
    // key is enough.
    QSet<QString> m_asked;
    QTimer m_flush;
};

} // namespace

// Qt Test finds the private slots through the meta-object and runs each as a test. Each one builds
// its own model, so nothing carries over and their order is free.
class TestBookModel : public QObject {
    Q_OBJECT

private slots:
    void passesTheModelTester()
    {
        BookModel model;
        // The tester listens to the model's signals and checks its consistency as they arrive, so
        // the calls below are the test and need no checks of their own.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setBooks({book(1, "/lib/a"), book(2, "/lib/b")});
        model.setGroups({"x", "y"}, {"1 books"}, {7}, {});
        model.applyCovers({{"/lib/a", picture(10, 10)}});
    }

    void rolesOfABookRow()
    {
        BookModel model;
        model.setBooks({book(5, "/lib/a")});
        const QModelIndex index = model.index(0);
        QCOMPARE(index.data(Qt::DisplayRole).toString(), QStringLiteral("Title 5"));
        QCOMPARE(index.data(BookModel::TitleRole).toString(), QStringLiteral("Title 5"));
        QCOMPARE(index.data(BookModel::AuthorRole).toString(), QStringLiteral("Author"));
        QCOMPARE(index.data(BookModel::PathRole).toString(), QStringLiteral("/lib/a"));
        QCOMPARE(index.data(BookModel::IdRole).toLongLong(), 5);
        QCOMPARE(index.data(BookModel::SeriesRole).toString(), QStringLiteral("S"));
        QCOMPARE(index.data(BookModel::SeriesIndexRole).toDouble(), 2.5);
        QCOMPARE(index.data(BookModel::TagsRole).toString(), QStringLiteral("a, b"));
        QVERIFY(!index.data(Qt::ToolTipRole).isValid());
        // Pins the role numbers themselves. Qt::UserRole is 256, so 257 is the first number after
        // it, and a role inserted before or between these would shift the last one.
        QCOMPARE(int(BookModel::TitleRole), 257);
        QCOMPARE(int(BookModel::TagsRole), 264);
    }

    void outOfRangeGivesNothingAndAsksNothing()
    {
        BookModel model;
        model.setBooks({book(1, "/lib/a")});
        QSignalSpy asked(&model, &BookModel::coverNeeded);
        QVERIFY(!model.data(QModelIndex(), BookModel::TileCoverRole).isValid());
        QVERIFY(!model.data(model.index(1), BookModel::TileCoverRole).isValid());
        QCOMPARE(asked.count(), 0);
        QCOMPARE(model.rowCount(model.index(0)), 0);
        // Row -1 and row 1 lie just outside the single row at either end. An id of -1 means no
        // such row, and bookAt reports it the same way.
        QCOMPARE(model.idAt(-1), -1);
        QCOMPARE(model.idAt(1), -1);
        const BookItem none = model.bookAt(1);
        QCOMPARE(none.id, -1);
        QVERIFY(none.title.isEmpty());
    }

    void missingPicturesAreAskedForOnEveryCall()
    {
        BookModel model;
        model.setBooks({book(1, "/lib/a")});
        QSignalSpy asked(&model, &BookModel::coverNeeded);
        QVERIFY(!model.index(0).data(BookModel::TileCoverRole).isValid());
        QVERIFY(!model.index(0).data(Qt::DecorationRole).isValid());
        // The two picture roles ask separately and the model doesn't merge repeats, so two reads
        // give two signals. Whoever answers has to filter them.
        QCOMPARE(asked.count(), 2);
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("/lib/a"));

        // Tag rows have no cover key and never ask.
        model.setGroups({"tag"}, {"3 books"}, {4}, {QString()});
        asked.clear();
        QVERIFY(!model.index(0).data(BookModel::TileCoverRole).isValid());
        QCOMPARE(asked.count(), 0);
    }

    void groupsFromShortParallelLists()
    {
        BookModel model;
        // The names decide the number of rows, and shorter lists are padded: three names with one
        // id give the ids 9, -1 and -1. The count text is read through AuthorRole.
        model.setGroups({"a", "b", "c"}, {"1 books", "2 books"}, {9}, {});
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.idAt(0), 9);
        QCOMPARE(model.idAt(1), -1);
        QCOMPARE(model.idAt(2), -1);
        QCOMPARE(model.index(1).data(BookModel::AuthorRole).toString(), QStringLiteral("2 books"));
        QVERIFY(model.index(2).data(BookModel::AuthorRole).toString().isEmpty());
        QVERIFY(model.index(0).data(BookModel::PathRole).toString().isEmpty());
    }

    void coversFillBothPicturesUntilTheNextReset()
    {
        BookModel model;
        model.setBooks({book(1, "/lib/a"), book(2, "/lib/a"), book(3, "/lib/b")});
        QSignalSpy changed(&model, &BookModel::dataChanged);
        // The empty key and the null image are passed over without spoiling the batch, and the one
        // usable cover fills rows 0 and 1, which share its path.
        model.applyCovers({{"", picture(10, 10)}, {"/lib/b", QImage()}, {"/lib/a", picture(187, 240)}});
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 2);
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), (QList<int>{BookModel::TileCoverRole, Qt::DecorationRole}));

        for (int row : {0, 1}) {
            const QPixmap tile = model.index(row).data(BookModel::TileCoverRole).value<QPixmap>();
            QCOMPARE(tile.size(), QSize(187, 240));
            const QPixmap list = model.index(row).data(Qt::DecorationRole).value<QPixmap>();
            // The list picture is a second copy scaled to 180 high, so 187 x 240 becomes about 140
            // x 180.
            QCOMPARE(list.height(), 180);
        }
        QSignalSpy asked(&model, &BookModel::coverNeeded);
        // A null image doesn't count as an answer, so this row still lacks its picture and asks.
        QVERIFY(!model.index(2).data(BookModel::TileCoverRole).isValid());
        QCOMPARE(asked.count(), 1);

        model.setBooks({book(1, "/lib/a")});
        QVERIFY(!model.index(0).data(BookModel::TileCoverRole).isValid());
        QCOMPARE(asked.count(), 2);
    }

    // Far more covers than the pictures' limit holds, in batches as the store
    // hands them over, while row 0 stays on screen: the pictures held stay
    // within the limit, the row on screen keeps its own, and a row whose
    // picture was dropped asks for it again and takes it back.
    void picturesStayWithinTheirLimit()
    {
        constexpr int Rows = 400; // about three times what the limit holds
        BookModel model;
        QList<BookItem> books;
        for (int i = 0; i < Rows; ++i)
            books.append(book(i, QStringLiteral("/lib/%1").arg(i)));
        model.setBooks(books);

        // At four bytes a pixel one row costs 160 x 240 x 4 = 153600 bytes for the tile and 120 x
        // 180 x 4 = 86400 for the list, 240000 together and 96 million for all 400 rows.
        const QImage cover = picture(160, 240);
        model.applyCovers({{"/lib/0", cover}});
        for (int first = 1; first < Rows; first += 20) {
            QList<CoverResult> batch;
            // The last batch starts at 381 and would run to 400, so the bound cuts it to 19
            // covers.
            for (int i = first; i < std::min(first + 20, Rows); ++i)
                batch.append({QStringLiteral("/lib/%1").arg(i), cover});
            model.applyCovers(batch);
            QVERIFY(model.index(0).data(BookModel::TileCoverRole).isValid()); // painted again
        }

        qint64 held = 0;
        int heldRows = 0;
        {
            // Reading a dropped picture would emit coverNeeded, and this count is not meant to ask
            // for anything. The block ends with the scope, before the spy below needs the signal.
            const QSignalBlocker quiet(&model);
            for (int row = 0; row < Rows; ++row) {
                const QPixmap tile = model.index(row).data(BookModel::TileCoverRole).value<QPixmap>();
                const QPixmap list = model.index(row).data(Qt::DecorationRole).value<QPixmap>();
                // A row's two pictures are kept or dropped together.
                QCOMPARE(tile.isNull(), list.isNull());
                if (tile.isNull())
                    continue;
                ++heldRows;
                held += qint64(tile.width()) * tile.height() * tile.depth() / 8
                        + qint64(list.width()) * list.height() * list.depth() / 8;
            }
        }
        QVERIFY2(held <= CoverPixmapCache::DefaultLimit, qPrintable(QString::number(held)));
        // The lower bound shows that the cache isn't simply emptied when full, the upper one, 200
        // rows, that it really dropped pictures.
        QVERIFY(heldRows > 50 && heldRows < Rows / 2);
        QVERIFY(model.index(0).data(BookModel::TileCoverRole).isValid());
        QVERIFY(model.index(Rows - 1).data(BookModel::TileCoverRole).isValid());

        QSignalSpy asked(&model, &BookModel::coverNeeded);
        QVERIFY(!model.index(1).data(BookModel::TileCoverRole).isValid());
        QVERIFY(!model.index(1).data(Qt::DecorationRole).isValid());
        QCOMPARE(asked.count(), 2);
        QCOMPARE(asked.at(0).at(0).toString(), QStringLiteral("/lib/1"));
        model.applyCovers({{"/lib/1", cover}});
        QCOMPARE(model.index(1).data(BookModel::TileCoverRole).value<QPixmap>().size(), QSize(160, 240));
        QCOMPARE(model.index(1).data(Qt::DecorationRole).value<QPixmap>().height(), 180);
    }

    // A grid showing more tiles than the pictures' limit holds: once the
    // covers have come, every tile on screen keeps its own and nothing is
    // asked for again, however often the view paints.
    void tilesOnScreenKeepTheirPictures()
    {
        constexpr int Columns = 10;
        constexpr int Lines = 6; // 60 tiles on screen, room for 20
        // One cover takes (44880 + 25200) x 4 = 280320 bytes as tile and list picture, so the
        // limit is 5606400 bytes.
        const qint64 twentyCovers = 20 * (187 * 240 + 140 * 180) * 4;
        BookModel model(nullptr, twentyCovers);
        model.setBooks(numberedBooks(3 * Columns * Lines));
        InstantCovers covers(&model);

        QListView view;
        view.setViewMode(QListView::IconMode);
        view.setMovement(QListView::Static);
        view.setUniformItemSizes(true);
        view.setGridSize(QSize(TileDelegate::TileWidth, TileDelegate::TileHeight));
        view.setFrameShape(QFrame::NoFrame);
        view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view.setItemDelegate(new TileDelegate(&view));
        view.setModel(&model);
        // Half a tile of extra width is too little for an eleventh column, while half a tile of
        // extra height lets a seventh line show in part. That makes 70 tiles, and hiding the frame
        // and scroll bars keeps the sum exact.
        view.resize(Columns * TileDelegate::TileWidth + TileDelegate::TileWidth / 2,
                    Lines * TileDelegate::TileHeight + TileDelegate::TileHeight / 2);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        const QList<int> onScreen = rowsOnScreen(view);
        QCOMPARE(onScreen.size(), Columns * (Lines + 1)); // a part line shows too
        // The covers come from a timer, so this has to keep the event loop running until they are
        // in.
        QTRY_COMPARE(rowsWithoutPicture(model, onScreen), 0);

        QSignalSpy asked(&model, &BookModel::coverNeeded);
        for (int paint = 0; paint < 5; ++paint) {
            view.viewport()->repaint();
            QTest::qWait(20); // a batch would come in by now
        }
        QCOMPARE(asked.count(), 0);
        QCOMPARE(rowsWithoutPicture(model, onScreen), 0);

        // Scrolled a screen on, the new tiles take their pictures and keep
        // them too, while those scrolled past make room for them.
        view.verticalScrollBar()->setValue(Lines * TileDelegate::TileHeight);
        const QList<int> next = rowsOnScreen(view);
        QCOMPARE(next.first(), Columns * Lines);
        QTRY_COMPARE(rowsWithoutPicture(model, next), 0);
        // The new tiles rightly asked for their covers after the scroll. Only requests made once
        // they have settled count here.
        asked.clear();
        for (int paint = 0; paint < 5; ++paint) {
            view.viewport()->repaint();
            QTest::qWait(20);
        }
        QCOMPARE(asked.count(), 0);
        // The tiles scrolled past go at the next batch.
        model.applyCovers({{QStringLiteral("/lib/%1").arg(next.first()), picture(187, 240)}});
        QList<int> scrolledPast;
        for (int row = 0; row < next.first(); ++row)
            scrolledPast.append(row);
        // The 70 tiles now showing are over the limit by themselves, so rows 0 to 59 are left with
        // nothing.
        QCOMPARE(rowsWithoutPicture(model, scrolledPast), scrolledPast.size());
    }

    void emptyBatchesChangeNothing()
    {
        BookModel model;
        QSignalSpy changed(&model, &BookModel::dataChanged);
        model.applyCovers({{"/lib/a", picture(5, 5)}}); // no rows
        model.setBooks({book(1, "/lib/a")});
        model.applyCovers({});
        // The setBooks in between adds a row but isn't reported through dataChanged either.
        QCOMPARE(changed.count(), 0);
    }

    void bookAtRebuildsTheRow()
    {
        BookModel model;
        model.setBooks({book(4, "/lib/x")});
        const BookItem item = model.bookAt(0);
        QCOMPARE(item.id, 4);
        QCOMPARE(item.path, QStringLiteral("/lib/x"));
        QCOMPARE(item.seriesIndex, 2.5);
        // The model doesn't hand back the hash or the cover flag, so an item from bookAt can't
        // stand in for the one given to setBooks.
        QVERIFY(item.coverHash.isEmpty());
        QVERIFY(!item.hasCover);
    }
};

QTEST_MAIN(TestBookModel)
#include "test_book_model.moc"
