/*
 * Compares two ways of turning JSON text into book, group and tag records: the readers under test,
 * and Qt's parser followed by the readers over parsed values. checkAllReaders takes its expected
 * records from the second way, and each text also says whether the one pass must manage it alone.
 * The texts come from a seeded generator, in loose and in compact form, and from a table of edge
 * cases. A last test reads long texts in slices and compares the records with those of one pass.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTest>

#include <functional>

#include "JsonRowsReader.h"
#include "ResultRecords.h"

// The one-pass readers must give what Qt's parser and the readers over
// parsed JSON give, record for record, on any text.

namespace {

// Seventeen significant digits tell any two doubles apart, so a series index wrong in its last bit
// still gives a different line. Records are compared only through these strings: a field left out
// here goes untested.
QString describe(const BookItem& b)
{
    return QStringList{QString::number(b.id),
                       b.title,
                       b.author,
                       b.path,
                       b.coverHash,
                       b.hasCover ? "cover" : "no cover",
                       b.authorSort,
                       b.timestamp,
                       b.series,
                       QString::number(b.seriesIndex, 'g', 17),
                       b.tags}
        .join(QLatin1Char('|'));
}

QString describe(const GroupItem& g)
{
    return QStringList{QString::number(g.id), g.name, g.countText, g.firstBookPath}.join(QLatin1Char('|'));
}

QString describe(const TagItem& t)
{
    return QStringList{QString::number(t.id), t.name, t.countText}.join(QLatin1Char('|'));
}

// Each item goes to the overload for its type, so a new record type needs its own describe above
// this template.
template <typename Item>
QStringList describe(const QList<Item>& items)
{
    QStringList lines;
    for (const Item& item : items)
        lines.append(describe(item));
    return lines;
}

// What Qt's parser and the readers over parsed JSON make of a text: null
// when the parser refuses it.
template <typename Item>
std::optional<QStringList> throughQt(const QString& text, QList<Item> (*read)(const QJsonValue&))
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    // A refused text gives a null document, while `[]` gives one that is empty but not null.
    // Refusal (no value) thus stays apart from a good text without rows (an empty list).
    if (document.isNull())
        return std::nullopt;
    return describe(read(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object())));
}

// Checks all three readers on one text; `onePass` tells whether the one
// pass is expected to read it alone.
void checkAllReaders(const QString& text, bool onePass)
{
    {
        const auto expected = throughQt(text, bookItemsFromJson);
        QList<BookItem> items;
        // A refused text must give false and no items; a readable one must give true, even where
        // the one pass gives up and Qt's parser has to do the work.
        QCOMPARE(bookItemsFromJsonText(text, items), expected.has_value());
        QCOMPARE(describe(items), expected.value_or(QStringList()));
        // Only the returned flag counts here: the list still holds the rows read above, and its
        // contents are not looked at again.
        QCOMPARE(readBookItemsOnePass(text, items), onePass);
    }
    {
        const auto expected = throughQt(text, groupItemsFromJson);
        QList<GroupItem> items;
        QCOMPARE(groupItemsFromJsonText(text, items), expected.has_value());
        QCOMPARE(describe(items), expected.value_or(QStringList()));
        QCOMPARE(readGroupItemsOnePass(text, items), onePass);
    }
    {
        const auto expected = throughQt(text, tagItemsFromJson);
        QList<TagItem> items;
        QCOMPARE(tagItemsFromJsonText(text, items), expected.has_value());
        QCOMPARE(describe(items), expected.value_or(QStringList()));
        QCOMPARE(readTagItemsOnePass(text, items), onePass);
    }
}

// Rows of random members: every member the records read, and some they do
// not, each missing, of its own type or of another, repeated, in any order,
// with spaces between the tokens.
class RowGenerator {
public:
    // Equal seeds give equal draws, so a failing text can be made again from its seed. Adding or
    // moving a draw changes the text that follows it.
    explicit RowGenerator(quint32 seed)
        : m_random(seed)
    {
    }

    QString rows(int count)
    {
        QString text = QStringLiteral("[");
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                text += QLatin1Char(',') + space();
            text += m_random.bounded(20) == 0 ? value(0) : row();
        }
        return text + QLatin1Char(']');
    }

private:
    QString pick(const QStringList& choices) { return choices.at(m_random.bounded(int(choices.size()))); }

    // Each entry is equally likely, so the three empty ones leave about half of the gaps without
    // whitespace.
    QString space() { return pick({"", "", "", " ", "\n\t", "\r\n  "}); }

    QString text()
    {
        return pick({R"("")", R"("Title")", R"("A \"quoted\" \\ name")", R"("tab\there\/slash")",
                     R"("\u00e9t\u00E9 \u20ac \ud83d\ude00")", "\"Jürgen — 😀 東京\"", R"("ctl \u0001\u001f")",
                     R"("  spaced  ")", R"("a, b")"});
    }

    QString number()
    {
        // Kept as strings to preserve the spelling, as `2.50` would lose its last zero as a
        // number. Some lie on either side of the signed 64-bit limits: 9223372036854775807 fits,
        // 9223372036854775808 does not.
        return pick({"0",
                     "-0",
                     "7",
                     "-3",
                     "12.9",
                     "-12.9",
                     "1.0",
                     "2.50",
                     "1e3",
                     "1E-2",
                     "-4.5e+2",
                     "123456789012345678",
                     "9223372036854775807",
                     "9223372036854775808",
                     "-9223372036854775809",
                     "1e20",
                     "-1e20",
                     "99999999999999999999",
                     "0.1",
                     "5e-324"});
    }

    QString value(int depth)
    {
        // The last two cases are drawn only below depth 2, which ends the recursion: value(0) may
        // hold an array, and that one another from value(1), but value(2) gives at most `[]` or
        // `{}`. With the outer list and the row, that makes five levels at most.
        switch (m_random.bounded(depth < 2 ? 8 : 6)) {
        case 0:
            return text();
        case 1:
        case 2:
            return number();
        case 3:
            return pick({"true", "false"});
        case 4:
            return QStringLiteral("null");
        case 5:
            return pick({"[]", "{}"});
        case 6: {
            QString array = QStringLiteral("[");
            const int size = m_random.bounded(4);
            for (int i = 0; i < size; ++i)
                array += (i ? "," : "") + space() + value(depth + 1);
            return array + space() + QLatin1Char(']');
        }
        default:
            return QStringLiteral("{") + space() + R"("k")" + space() + ":" + value(depth + 1) + space() + "}";
        }
    }

    QString tags()
    {
        // One time in three the member is of any type; otherwise it is an array of zero to four
        // elements, about a quarter of them of any type again.
        if (m_random.bounded(3) == 0)
            return value(0);
        QString array = QStringLiteral("[");
        const int size = m_random.bounded(5);
        for (int i = 0; i < size; ++i)
            array +=
                (i ? "," : "") + space()
                + (m_random.bounded(4) == 0 ? value(1)
                                            : pick({R"("")", R"("Fiction")", R"("Sci-Fi")", R"("\u00c9pop\u00e9e")"}));
        return array + QLatin1Char(']');
    }

    QString row()
    {
        static const QStringList names{
            "id",          "title",           "author",      "path",         "cover_hash", "has_cover",
            "author_sort", "timestamp",       "series",      "series_index", "tags",       "name",
            "book_count",  "first_book_path", "root_folder", "sort",         "extra"};
        QStringList members;
        // Zero to thirteen members, each name drawn afresh, so a row can be `{}` and a name can
        // come twice with different types.
        const int count = m_random.bounded(14);
        for (int i = 0; i < count; ++i) {
            const QString name = pick(names);
            QString member = '"' + name + '"' + space() + ':' + space();
            const int kind = m_random.bounded(4);
            if (kind == 0)
                member += value(0); // any type
            else if (name == "id" || name == "series_index" || name == "book_count")
                member += number();
            else if (name == "has_cover")
                member += pick({"true", "false"});
            else if (name == "tags")
                member += tags();
            else
                member += text();
            members.append(member);
        }
        // join() gets one separator, drawn once, so all commas of a row have the same spacing.
        return QStringLiteral("{") + space() + members.join(space() + QLatin1Char(',') + space()) + space()
               + QLatin1Char('}');
    }

    QRandomGenerator m_random;
};

} // namespace

class TestJsonRowsReader : public QObject {
    Q_OBJECT

private slots:
    void generatedRows();
    void compactRows();
    void edgeCases_data();
    void edgeCases();
    void slicedReading();
};

void TestJsonRowsReader::generatedRows()
{
    // Forty texts of sixty elements, 2400 in all, and none may be left to Qt's parser.
    for (quint32 seed = 1; seed <= 40; ++seed) {
        const QString text = RowGenerator(seed).rows(60);
        checkAllReaders(text, true);
        // A failed comparison returns only from checkAllReaders, so the loop has to ask for it.
        // The first seed printed is the one that failed.
        if (QTest::currentTestFailed())
            qWarning("seed %u: %s", seed, qPrintable(text.left(400)));
    }
}

void TestJsonRowsReader::compactRows()
{
    // The payload as the loads hand it over: Qt's compact form of the rows.
    const QString text = RowGenerator(99).rows(500);
    // The round trip also drops repeated members and respells numbers: `2.50` comes out as `2.5`.
    const QByteArray compact = QJsonDocument::fromJson(text.toUtf8()).toJson(QJsonDocument::Compact);
    QVERIFY(!compact.isEmpty());
    checkAllReaders(QString::fromUtf8(compact), true);
}

void TestJsonRowsReader::edgeCases_data()
{
    // Column names and types must match the QFETCH calls in edgeCases. No expected records are
    // listed, since checkAllReaders gets them from Qt.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("onePass");

    QTest::newRow("empty list") << QStringLiteral("[]") << true;
    QTest::newRow("elements that are no objects") << QStringLiteral(R"([1,"x",null,[],true,{}])") << true;
    QTest::newRow("duplicate members, last wins")
        << QStringLiteral(R"([{"id":1,"id":2,"title":"a","title":5,"name":"n","name":"m","tags":["a"],"tags":"b"}])")
        << true;
    // The rows let the two members disagree: a hash with has_cover false, has_cover true without a
    // hash, and values of another type.
    QTest::newRow("has_cover beside a hash")
        << QStringLiteral(R"([{"cover_hash":"h"},{"cover_hash":"h","has_cover":false},{"has_cover":true},)"
                          R"({"cover_hash":"h","has_cover":true,"has_cover":"yes"},{"cover_hash":"","has_cover":1}])")
        << true;
    QTest::newRow("tags") << QStringLiteral(
        R"([{"tags":["a","","b"]},{"tags":"one, two"},{"tags":null},{"tags":[1,"x",null,["y"]]}])")
                          << true;
    QTest::newRow("numbers of ids and counts")
        << QStringLiteral(R"([{"id":12.9,"book_count":1},{"id":"12"},{"id":-12.9,"book_count":2.99},)"
                          R"({"id":1e20,"book_count":-1e20},{"id":9223372036854775807},{"id":9223372036854775808},)"
                          R"({"id":-9223372036854775808,"series_index":"2"},{"series_index":1e-300}])")
        << true;
    QTest::newRow("escaped member names")
        << QStringLiteral(R"([{"\u0069d":4,"t\u0069tle":"x","na\u006de":"y"}])") << true;
    QTest::newRow("whitespace inside") << QStringLiteral("[ {\n\"id\" :\t3 , \"title\":\"t\"} ,\r\n{} ]") << true;

    // Left to Qt's parser, which decides; the result is the same.
    QTest::newRow("empty text") << QString() << false;
    // Qt's parser accepts this text, so the full reader must succeed although the one pass
    // declines it.
    QTest::newRow("object document") << QStringLiteral(R"({"id":1})") << false;
    QTest::newRow("scalar document") << QStringLiteral("null") << false;
    QTest::newRow("leading space") << QStringLiteral(" []") << false;
    QTest::newRow("trailing comma") << QStringLiteral(R"([{"id":1},])") << false;
    QTest::newRow("garbage after") << QStringLiteral(R"([{"id":1}]])") << false;
    QTest::newRow("unclosed object") << QStringLiteral(R"([{"id":1])") << false;
    QTest::newRow("missing colon") << QStringLiteral(R"([{"id" 1}])") << false;
    QTest::newRow("single quotes") << QStringLiteral(R"([{'id':1}])") << false;
    QTest::newRow("number out of range") << QStringLiteral(R"([{"id":1e400}])") << false;
    QTest::newRow("point without digits") << QStringLiteral(R"([{"id":1.}])") << false;
    QTest::newRow("leading zero") << QStringLiteral(R"([{"id":01}])") << false;
    QTest::newRow("bad literal") << QStringLiteral(R"([{"has_cover":tru}])") << false;
    QTest::newRow("bad escape") << QStringLiteral(R"([{"title":"\q"}])") << false;
    QTest::newRow("escaped NUL") << QStringLiteral(R"([{"title":"a\u0000b"}])") << false;
    QTest::newRow("lone surrogate escape") << QStringLiteral(R"([{"title":"\ud800"}])") << false;
    // A C++ hex escape runs on through every hex digit that follows; the `z` is none and so ends
    // it after D800.
    QTest::newRow("lone surrogate") << QStringView(u"[{\"title\":\"a\xD800z\"}]").toString() << false;
    QTest::newRow("noncharacter") << QStringView(u"[{\"title\":\"\xFFFF\"}]").toString() << false;
    QTest::newRow("raw control character") << QStringView(u"[{\"title\":\"a\x01z\"}]").toString() << false;
    QTest::newRow("deep nesting") << QStringLiteral(R"([{"extra":)") + QString(70, '[') + QString(70, ']')
                                         + QStringLiteral("}]")
                                  << false;
}

void TestJsonRowsReader::edgeCases()
{
    QFETCH(QString, text);
    QFETCH(bool, onePass);
    checkAllReaders(text, onePass);
}

void TestJsonRowsReader::slicedReading()
{
    // Read in many slices, the records are those of one pass; text Qt's
    // parser refuses is refused at the end, whatever the slices read before.
    const QString text = RowGenerator(7).rows(2600);
    using Records = IncrementalRows::Records;
    {
        IncrementalRows rows(Records::Books, text);
        // Starts at one because the call that finishes is not counted by the loop. With a single
        // slice the test would only repeat the plain one-pass read.
        int slices = 1;
        while (!rows.step(0))
            ++slices;
        QVERIFY(slices > 1);
        QVERIFY(rows.parsed());
        QList<BookItem> whole;
        QVERIFY(readBookItemsOnePass(text, whole));
        QCOMPARE(describe(rows.books()), describe(whole));
    }
    {
        IncrementalRows rows(Records::Groups, text);
        while (!rows.step(0)) { }
        QList<GroupItem> whole;
        QVERIFY(readGroupItemsOnePass(text, whole));
        QCOMPARE(describe(rows.groups()), describe(whole));
    }
    {
        // Replacing the closing bracket with `,]` puts the error at the very end, behind all 2600
        // elements. Rows gathered before it must not remain.
        IncrementalRows rows(Records::Tags, text.chopped(1) + QStringLiteral(",]"));
        while (!rows.step(0)) { }
        QVERIFY(!rows.parsed());
        QVERIFY(rows.tags().isEmpty());
    }
}

// The moc file included below belongs to the Q_OBJECT class defined in this source file; without
// it the test does not link.
QTEST_GUILESS_MAIN(TestJsonRowsReader)
#include "test_json_rows_reader.moc"
