#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <string>

#include "AppSettings.h"
#include "BookInfoDialog.h"
#include "LorvaneStore.h"
#include "fake_core.h"

// The book details window over the tests' stand-in core: what it shows of a
// book, and "Read on Kobo" with the store's device messages.

namespace {

BookItem gridBook()
{
    BookItem book;
    book.id = 42;
    book.title = QStringLiteral("Grid Title");
    book.author = QStringLiteral("Grid Author");
    return book;
}

DetailItem fullDetail()
{
    DetailItem detail;
    detail.id = 42;
    detail.title = QStringLiteral("Foundation and Empire");
    detail.author = QStringLiteral("Isaac Asimov");
    detail.series = QStringLiteral("Foundation");
    detail.seriesIndex = 2;
    detail.tags = QStringLiteral("Classics, Science Fiction");
    detail.publisher = QStringLiteral("Gnome Press");
    detail.isbn = QStringLiteral("9780553293371");
    detail.comments = QStringLiteral("The second book of the trilogy.");
    return detail;
}

// The texts beside the cover, top to bottom.
QStringList infoLines(const BookInfoDialog& dialog)
{
    QStringList lines;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        const QString name = label->objectName();
        if (name != QLatin1String("coverLabel") && name != QLatin1String("statusLabel")
            && name != QLatin1String("descriptionLabel"))
            lines << label->text();
    }
    return lines;
}

QLabel* labelNamed(const BookInfoDialog& dialog, const char* name)
{
    return dialog.findChild<QLabel*>(QString::fromLatin1(name));
}

} // namespace

class TestBookInfoDialog : public QObject {
    Q_OBJECT

private slots:
    void init() { fakecore::reset(); }
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    void showsEveryPieceOfTheBook();
    void leavesOutWhatTheBookLacks();
    void seriesLine_data();
    void seriesLine();
    void readOpensTheGridBookAndClosesOnSuccess();
    void bookTextsAreShownAsTyped();
    void deviceMessages();
};

void TestBookInfoDialog::showsEveryPieceOfTheBook()
{
    LorvaneStore store;
    BookInfoDialog dialog(gridBook(), fullDetail(), &store);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Book Details"));
    QCOMPARE(infoLines(dialog), (QStringList{"Foundation and Empire", "Isaac Asimov", "Foundation #2",
                                             "Classics, Science Fiction", "Gnome Press", "ISBN 9780553293371"}));
    QCOMPARE(labelNamed(dialog, "descriptionLabel")->text(), QStringLiteral("The second book of the trilogy."));

    // A wide cover is scaled down to the area's width, keeping its shape.
    auto* cover = labelNamed(dialog, "coverLabel");
    QCOMPARE(cover->text(), QStringLiteral("No cover"));
    QPixmap wide(400, 300);
    wide.fill(Qt::darkBlue);
    dialog.setCover(wide);
    QCOMPARE(cover->pixmap().size(), QSize(160, 120));
    QCOMPARE(cover->text(), QString());
}

// Markup in any text of the book (a description keeps an escaped "<" as
// one) is shown, not obeyed.
void TestBookInfoDialog::bookTextsAreShownAsTyped()
{
    const QString markup =
        QStringLiteral(R"(<font color=green><b>Opened on Kobo: Dune</b></font><img src="/some/local.png">)");
    BookItem book = gridBook();
    book.title = markup;
    DetailItem detail = fullDetail();
    detail.title = markup;
    detail.comments = markup;
    LorvaneStore store;
    BookInfoDialog dialog(book, detail, &store);
    QCOMPARE(labelNamed(dialog, "descriptionLabel")->text(), markup);
    QVERIFY(infoLines(dialog).contains(markup));
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->objectName() != QLatin1String("coverLabel"))
            QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->text()));
    }
}

void TestBookInfoDialog::leavesOutWhatTheBookLacks()
{
    LorvaneStore store;
    DetailItem bare;
    bare.id = 42;
    bare.seriesIndex = 3;
    BookInfoDialog dialog(gridBook(), bare, &store);
    QCOMPARE(infoLines(dialog), (QStringList{"Grid Title", "Grid Author"}));
    QVERIFY(!labelNamed(dialog, "descriptionLabel"));

    dialog.setCover(QPixmap());
    QCOMPARE(labelNamed(dialog, "coverLabel")->text(), QStringLiteral("No cover"));
    QVERIFY(labelNamed(dialog, "coverLabel")->pixmap().isNull());
}

void TestBookInfoDialog::seriesLine_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<double>("index");
    QTest::addColumn<QString>("line");

    QTest::newRow("whole") << "Foundation" << 2.0 << "Foundation #2";
    QTest::newRow("half") << "Foundation" << 1.5 << "Foundation #1.5";
    QTest::newRow("placeholder in name") << "Book %2 of %1" << 3.0 << "Book %2 of %1 #3";
}

void TestBookInfoDialog::seriesLine()
{
    QFETCH(QString, series);
    QFETCH(double, index);
    QFETCH(QString, line);
    LorvaneStore store;
    DetailItem detail;
    detail.title = QStringLiteral("T");
    detail.author = QStringLiteral("A");
    detail.series = series;
    detail.seriesIndex = index;
    BookInfoDialog dialog(gridBook(), detail, &store);
    QCOMPARE(infoLines(dialog), (QStringList{"T", "A", line}));
}

// The open asks for the grid's book; the store's success report closes the
// window with Accepted. Enter presses the read button.
void TestBookInfoDialog::readOpensTheGridBookAndClosesOnSuccess()
{
    fakecore::setAnswer("lorvane_open_on_kobo",
                        R"({"ok":{"status":"opened","path":"/mnt/onboard/x.kepub.epub","output":""}})");
    AppSettings settings;
    settings.koboIp = QStringLiteral("127.0.0.2");
    settings.koboHandoffPromptDone = true;
    LorvaneStore store;
    store.setSettings(settings);

    BookInfoDialog dialog(gridBook(), fullDetail(), &store);
    auto* read = dialog.findChild<QPushButton*>(QStringLiteral("readButton"));
    QCOMPARE(read->text(), QStringLiteral("📖 Read on Kobo"));
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Return); });
    QTimer::singleShot(5000, &dialog, &QDialog::reject);
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));

    const auto opens = fakecore::callsOf("lorvane_open_on_kobo");
    QCOMPARE(opens.size(), std::size_t(1));
    const QJsonObject params = QJsonDocument::fromJson(QByteArray::fromStdString(opens[0].args.at(0))).object();
    QCOMPARE(params.value("book_id").toInteger(), 42);
    QCOMPARE(params.value("title").toString(), QStringLiteral("Grid Title"));
    QCOMPARE(params.value("author").toString(), QStringLiteral("Grid Author"));
    QCOMPARE(labelNamed(dialog, "statusLabel")->text(), QStringLiteral("Opened on Kobo: Grid Title"));
}

void TestBookInfoDialog::deviceMessages()
{
    LorvaneStore store;
    BookInfoDialog dialog(gridBook(), fullDetail(), &store);
    dialog.show();
    auto* status = labelNamed(dialog, "statusLabel");

    emit store.statusChanged(QStringLiteral("12 books"), false, false);
    QCOMPARE(status->text(), QString());

    emit store.statusChanged(QStringLiteral("Kobo failed: device asleep\nor away"), true, false);
    QCOMPARE(status->text(), QStringLiteral("Kobo failed: device asleep or away"));
    QCOMPARE(status->styleSheet(), QStringLiteral("color: orange"));
    QVERIFY(dialog.isVisible());

    // Without an address the store says so at once; the window stays.
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("readButton")), Qt::LeftButton);
    QCOMPARE(status->text(), QStringLiteral("Kobo IP not set — enter it in Settings → Kobo"));
    QVERIFY(dialog.isVisible());

    emit store.statusChanged(QStringLiteral("Kobo stacking fix installed"), true, true);
    QCOMPARE(status->styleSheet(), QStringLiteral("color: green"));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

QTEST_MAIN(TestBookInfoDialog)
#include "test_book_info_dialog.moc"
