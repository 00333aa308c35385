/*
 * Builds the dialog from made-up grid and detail records and reads the result back from its
 * labels, found by object name. Messages reach the dialog through a real LorvaneStore: one test
 * goes the whole way from key press to the fake core and back, another emits the store's signal
 * directly. The data-driven tests at the end call shortenedText() without a dialog and pin down
 * where a long text is cut. The fake core's answers and recorded calls are shared by the tests, so
 * they are reset before each one, and an answer must be set before the action that needs it.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <string>

#include "AppSettings.h"
#include "BookInfoDialog.h"
#include "LorvaneStore.h"
#include "ShortenedText.h"
#include "fake_core.h"

// The book details window over the tests' stand-in core: what it shows of a
// book, and "Read on Kobo" with the store's device messages.

namespace {

// Shares the id 42 with fullDetail() but has another title and author, so a test can tell which
// record a text came from: the labels prefer the details, while the request to the Kobo carries
// the grid's values.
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
    // Labels are picked by exclusion, so the "left out" notes are collected too, the description's
    // included, and a label newly added to the dialog will turn up in these lists. The order is
    // that of the child objects, not of measured positions.
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        const QString name = label->objectName();
        if (name != QLatin1String("coverLabel") && name != QLatin1String("statusLabel")
            && name != QLatin1String("descriptionLabel"))
            lines << label->text();
    }
    return lines;
}

// The texts beside the cover for a book titled "T" by "A" with the details.
QStringList infoLinesOf(DetailItem detail)
{
    detail.title = QStringLiteral("T");
    detail.author = QStringLiteral("A");
    LorvaneStore store;
    BookInfoDialog dialog(gridBook(), detail, &store);
    return infoLines(dialog);
}

QLabel* labelNamed(const BookInfoDialog& dialog, const char* name)
{
    return dialog.findChild<QLabel*>(QString::fromLatin1(name));
}

// Words of varying length in lines of about 700 characters, as a long
// description has them.
QString manyWords(qsizetype size)
{
    // The eight words average 6.25 letters, 7.25 with the separator, so 97 of them make a line of
    // about 703 characters. The last word can overshoot the size by at most 13 characters, which
    // the 16 spare ones cover; truncate() then gives the exact size, perhaps in the middle of a
    // word.
    static const QStringList words{"the", "foundation", "of", "galactic", "empire", "falls", "and", "psychohistory"};
    QString text;
    text.reserve(size + 16);
    for (int i = 0; text.size() < size; ++i)
        text += words[i % words.size()] + (i % 97 == 96 ? QLatin1Char('\n') : QLatin1Char(' '));
    text.truncate(size);
    return text;
}

QString leftOutLine(qsizetype characters)
{
    return QStringLiteral("%1 characters left out").arg(QLocale().toString(characters));
}

} // namespace

class TestBookInfoDialog : public QObject {
    Q_OBJECT

private slots:
    void init() { fakecore::reset(); }
    // Work left in the global pool is finished here, so that nothing started by one test is still
    // running when the next one resets the fake core.
    void cleanup() { QThreadPool::globalInstance()->waitForDone(); }

    void showsEveryPieceOfTheBook();
    void leavesOutWhatTheBookLacks();
    void seriesLine_data();
    void seriesLine();
    void labelWordsAreNotCounted_data();
    void labelWordsAreNotCounted();
    void readOpensTheGridBookAndClosesOnSuccess();
    void bookTextsAreShownAsTyped();
    void deviceMessages();
    void hugeTextsAreShortenedOrdinaryOnesWhole();
    void shortenedTextCut_data();
    void shortenedTextCut();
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
    // 400 x 300 scaled to a width of 160 is a factor of 0.4, which makes the height 120.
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
    // text() returns the same string whether or not a label renders it as markup, so the
    // comparisons above are not enough and the format is checked as well. Qt::AutoText would not
    // do either, since it lets the label detect rich text by itself.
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
    // An index without a series name must not produce a line of its own. The empty title and
    // author are filled from the grid's book.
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
    // Guards against filling "%1 #%2" with chained arg() calls: after the name is inserted, the
    // second call would replace the %1 inside the name and give "Book %2 of 3 #%2".
    QTest::newRow("placeholder in name") << "Book %2 of %1" << 3.0 << "Book %2 of %1 #3";
}

void TestBookInfoDialog::seriesLine()
{
    QFETCH(QString, series);
    QFETCH(double, index);
    QFETCH(QString, line);
    DetailItem detail;
    detail.series = series;
    detail.seriesIndex = index;
    QCOMPARE(infoLinesOf(detail), (QStringList{"T", "A", line}));
}

// A line beside the cover holds 2,000 characters of its value; "ISBN " and
// the series number come on top.
void TestBookInfoDialog::labelWordsAreNotCounted_data()
{
    QTest::addColumn<QString>("series");
    QTest::addColumn<QString>("isbn");
    QTest::addColumn<QStringList>("lines");

    const QString digits = QString(2'000, QLatin1Char('9'));
    const QString letters = QString(2'000, QLatin1Char('s'));
    QTest::newRow("ISBN at its limit") << QString() << digits << QStringList{"ISBN " + digits};
    // 2,001 digits are one over the limit: 2,000 stay, the ellipsis follows, and the note comes as
    // a separate line. Were "ISBN " counted, the row before this one would already be cut.
    QTest::newRow("ISBN over it") << QString() << digits + "7"
                                  << QStringList{"ISBN " + digits + "…", "1 character left out"};
    QTest::newRow("series at its limit") << letters << QString() << QStringList{letters + " #2"};
    // The ellipsis stands before " #2", so the name has to be shortened before the number is
    // added; the number itself is never lost.
    QTest::newRow("series over it") << letters + "t" << QString()
                                    << QStringList{letters + "… #2", "1 character left out"};
}

void TestBookInfoDialog::labelWordsAreNotCounted()
{
    QFETCH(QString, series);
    QFETCH(QString, isbn);
    QFETCH(QStringList, lines);
    DetailItem detail;
    detail.series = series;
    detail.seriesIndex = 2;
    detail.isbn = isbn;
    QCOMPARE(infoLinesOf(detail), QStringList({"T", "A"}) + lines);
}

// The open asks for the grid's book; the store's success report closes the
// window with Accepted. Enter presses the read button.
void TestBookInfoDialog::readOpensTheGridBookAndClosesOnSuccess()
{
    fakecore::setAnswer("lorvane_open_on_kobo",
                        R"({"ok":{"status":"opened","path":"/mnt/onboard/x.kepub.epub","output":""}})");
    AppSettings settings;
    // Without an address the store only reports that the IP is not set, as deviceMessages() shows,
    // and the core would not be asked.
    settings.koboIp = QStringLiteral("127.0.0.2");
    settings.koboHandoffPromptDone = true;
    LorvaneStore store;
    store.setSettings(settings);

    BookInfoDialog dialog(gridBook(), fullDetail(), &store);
    auto* read = dialog.findChild<QPushButton*>(QStringLiteral("readButton"));
    QCOMPARE(read->text(), QStringLiteral("📖 Read on Kobo"));
    // The key goes to the dialog, not to the button, so this works only while the read button is
    // the dialog's default button.
    QTimer::singleShot(0, &dialog, [&] { QTest::keyClick(&dialog, Qt::Key_Return); });
    QTimer::singleShot(5000, &dialog, &QDialog::reject);
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));

    const auto opens = fakecore::callsOf("lorvane_open_on_kobo");
    QCOMPARE(opens.size(), std::size_t(1));
    // The call's first argument is the request as JSON text. The id is the same in both records,
    // so it is the title and author that show the grid's book was sent.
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

    // The two flags decide what the dialog does. With false, false the message is ignored; true,
    // false shows it in orange and keeps the window open; true, true shows it in green and closes
    // the window.
    emit store.statusChanged(QStringLiteral("12 books"), false, false);
    QCOMPARE(status->text(), QString());

    emit store.statusChanged(QStringLiteral("Kobo failed: device asleep\nor away"), true, false);
    // The line break in the message becomes a space.
    QCOMPARE(status->text(), QStringLiteral("Kobo failed: device asleep or away"));
    QCOMPARE(status->styleSheet(), QStringLiteral("color: orange"));
    QVERIFY(dialog.isVisible());

    // Without an address the store says so at once; the window stays.
    QTest::mouseClick(dialog.findChild<QPushButton*>(QStringLiteral("readButton")), Qt::LeftButton);
    QCOMPARE(status->text(), QStringLiteral("Kobo IP not set — enter it in Settings → Kobo"));
    QVERIFY(dialog.isVisible());

    // A successful device message closes the window even when it is not about opening a book.
    emit store.statusChanged(QStringLiteral("Kobo stacking fix installed"), true, true);
    QCOMPARE(status->styleSheet(), QStringLiteral("color: green"));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// A library value may be 16 MiB: the window shows the start of such a
// text, cut between words, and says how much it left out; descriptions of
// ordinary length stay whole.
void TestBookInfoDialog::hugeTextsAreShortenedOrdinaryOnesWhole()
{
    LorvaneStore store;
    DetailItem detail = fullDetail();
    detail.comments = manyWords(6 * 1024 * 1024);
    detail.title = manyWords(1024 * 1024);
    BookInfoDialog dialog(gridBook(), detail, &store);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QString shown = labelNamed(dialog, "descriptionLabel")->text();
    QVERIFY(shown.endsWith(QStringLiteral("…")));
    // The ellipsis is a single code unit, so the text before it is one shorter than what is shown.
    const qsizetype cut = shown.size() - 1;
    QVERIFY2(cut > 100'000 && cut <= 110'000, qPrintable(QString::number(cut)));
    QVERIFY(detail.comments.startsWith(QStringView(shown).left(cut)));
    // The cut lies exactly at the end of a word: the last character shown is not a space, and the
    // first one left out is.
    QVERIFY(!shown.at(cut - 1).isSpace() && detail.comments.at(cut).isSpace());
    const QList<QLabel*> notes = dialog.findChildren<QLabel*>(QStringLiteral("leftOutLabel"));
    QCOMPARE(notes.size(), 2);

    // Beside the cover: the shortened title, what it left out, the rest.
    const QStringList lines = infoLines(dialog);
    // Six values and two notes. The description itself is skipped by infoLines(), but its note is
    // not, and it comes last.
    QCOMPARE(lines.size(), 8);
    QVERIFY(lines[0].endsWith(QStringLiteral("…")) && lines[0].size() <= 2'001);
    // The ellipsis is taken off before subtracting. If 1,996 characters of the title were kept,
    // the label would hold 1,997 and the note would say 1,048,576 - 1,996 = 1,046,580.
    QCOMPARE(lines[1], leftOutLine(detail.title.size() - (lines[0].size() - 1)));
    QCOMPARE(lines.mid(2), (QStringList{"Isaac Asimov", "Foundation #2", "Classics, Science Fiction", "Gnome Press",
                                        "ISBN 9780553293371", leftOutLine(detail.comments.size() - cut)}));

    detail = fullDetail();
    // At about 700 characters a line this text has some 145 line breaks, so neither its length nor
    // its breaks may trigger a cut.
    detail.comments = manyWords(102'400);
    BookInfoDialog ordinary(gridBook(), detail, &store);
    QCOMPARE(labelNamed(ordinary, "descriptionLabel")->text(), detail.comments);
    QVERIFY(!labelNamed(ordinary, "leftOutLabel"));
}

void TestBookInfoDialog::shortenedTextCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<int>("maxLineBreaks");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("leftOut");
    QTest::addColumn<QString>("line");

    QTest::newRow("whole at the limit") << "alpha beta" << 10 << 5 << "alpha beta" << 0 << QString();
    // The limit of 13 falls behind the "g" of "gamma". The cut moves back to the end of "beta", at
    // 10, and the two spaces count as left out along with the word: 17 - 10 = 7.
    QTest::newRow("at the last word") << "alpha beta  gamma" << 13 << 5 << "alpha beta…" << 7
                                      << "7 characters left out";
    // The first ten characters end exactly with a word, so nothing more is given up; the space and
    // "gamma" make 6.
    QTest::newRow("limit on a space") << "alpha beta gamma" << 10 << 5 << "alpha beta…" << 6 << "6 characters left out";
    QTest::newRow("one character left out") << "alphab" << 5 << 5 << "alpha…" << 1 << "1 character left out";

    // Every break the labels lay out as a new line counts, a CR LF pair once.
    QTest::newRow("before the line break too many")
        << "one\ntwo\n\nthree\nfour" << 100 << 3 << "one\ntwo\n\nthree…" << 5 << "5 characters left out";
    QTest::newRow("CR") << "one\rtwo\rthree" << 100 << 1 << "one\rtwo…" << 6 << "6 characters left out";
    // The pair uses up one line break but two characters: "\r\nthree" counts as 7 left out, where
    // the CR row has 6.
    QTest::newRow("CR LF") << "one\r\ntwo\r\nthree" << 100 << 1 << "one\r\ntwo…" << 7 << "7 characters left out";
    QTest::newRow("U+2028") << QStringLiteral("one\u2028two\u2028three") << 100 << 1 << QStringLiteral("one\u2028two…")
                            << 6 << "6 characters left out";
    QTest::newRow("U+2029") << QStringLiteral("one\u2029two\u2029three") << 100 << 1 << QStringLiteral("one\u2029two…")
                            << 6 << "6 characters left out";
    QTest::newRow("U+FDD0, U+FDD1") << QStringLiteral("one\uFDD0two\uFDD1three") << 100 << 1
                                    << QStringLiteral("one\uFDD0two…") << 6 << "6 characters left out";
    // Seven breaks with a limit of seven: the text is cut only when there is one more than
    // allowed.
    QTest::newRow("each kind at the break limit")
        << QStringLiteral("a\nb\r\nc\rd\u2028e\u2029f\uFDD0g\uFDD1h") << 100 << 7
        << QStringLiteral("a\nb\r\nc\rd\u2028e\u2029f\uFDD0g\uFDD1h") << 0 << QString();
    QTest::newRow("VT, FF and NEL stay on the line")
        << QStringLiteral("a\vb\fc\u0085d") << 100 << 0 << QStringLiteral("a\vb\fc\u0085d") << 0 << QString();

    // One word: between characters, never inside one (pairs of code units,
    // a letter with its accent, a flag), and the limits count characters.
    QTest::newRow("emoji only") << QStringLiteral("😀😀😀😀😀😀😀😀") << 5 << 5 << QStringLiteral("😀😀😀😀😀…") << 3
                                << "3 characters left out";
    // Six code units but five characters, so the text just fits. A limit measured with
    // QString::size() would cut it.
    QTest::newRow("one emoji, at the limit")
        << QStringLiteral("abcd😀") << 5 << 5 << QStringLiteral("abcd😀") << 0 << QString();
    // An accent counts as a character of its own, which makes six here. The limit of 3 falls
    // between the second "e" and its accent, so the cut goes back to 2 and leaves out 4.
    QTest::newRow("one word with accents") << QStringLiteral("e\u0301e\u0301e\u0301") << 3 << 5
                                           << QStringLiteral("e\u0301…") << 4 << "4 characters left out";
    // Flags pair from the start of their run, far before the limit.
    const QString flag = QStringLiteral("🇫🇷");
    // A flag is two characters, so the 50 flags make 100. The limit leaves room for 81 of them,
    // which is inside the 41st flag; the cut goes back to 80 and leaves out 20. Shifting the run
    // by 0 to 3 characters catches code that pairs from the start of the text instead of the start
    // of the run.
    for (int offset = 0; offset <= 3; ++offset) {
        const QString start(offset, QLatin1Char('x'));
        QTest::addRow("limit inside a flag, run at %d", offset)
            << start + flag.repeated(50) << offset + 81 << 5 << start + flag.repeated(40) + QStringLiteral("…") << 20
            << "20 characters left out";
    }
    // Here the limit is 1 + 80, exactly behind the 40th flag, so the cut must stay there and not
    // drop a whole flag.
    QTest::newRow("limit between two flags")
        << QStringLiteral("x") + flag.repeated(50) << 81 << 5
        << QStringLiteral("x") + flag.repeated(40) + QStringLiteral("…") << 20 << "20 characters left out";
}

void TestBookInfoDialog::shortenedTextCut()
{
    QFETCH(QString, text);
    QFETCH(int, maxLength);
    QFETCH(int, maxLineBreaks);
    QFETCH(QString, shown);
    QFETCH(int, leftOut);
    QFETCH(QString, line);
    const ShortenedText shortened = shortenedText(text, maxLength, maxLineBreaks);
    QCOMPARE(shortened.text, shown);
    QCOMPARE(shortened.leftOut, qsizetype(leftOut));
    // The note is asked for only when something was left out; rows with uncut text expect an empty
    // line.
    QCOMPARE(shortened.leftOut > 0 ? shortened.leftOutLine() : QString(), line);
}

QTEST_MAIN(TestBookInfoDialog)
#include "test_book_info_dialog.moc"
