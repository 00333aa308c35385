/*
 * Compares two routes from a core answer to compact JSON text: one parses the envelope with Qt and
 * writes the payload out again, the other aims to write the text without that parse. Both get the
 * same envelope and must agree on success, text and error, so malformed input has to fail alike as
 * well. The direct writer is then called alone, to see whether it takes a payload or refuses it; a
 * refusal is no error, since the route around it still has to match Qt. The last test sends a list
 * of 300 book rows through the writer.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "CoreClient.h"
#include "PayloadText.h"
#include "fake_core_memory.h"

// The loads' payload text is written straight from the envelope; it must be
// the very text the parsed payload written with toJson(Compact) gives.

namespace {

struct Outcome {
    bool ok = false;
    QString text;
    QString error;
};

// The reference route. Text is filled only on success, so on failure the other route has to leave
// its text empty too.
Outcome throughQt(const QByteArray& envelope)
{
    Outcome outcome;
    QJsonValue payload;
    outcome.ok = parseEnvelope(FakeCoreMemory::newString(envelope.constData()), payload, outcome.error);
    if (outcome.ok)
        outcome.text = compactJsonText(payload);
    return outcome;
}

Outcome throughWriter(const QByteArray& envelope)
{
    Outcome outcome;
    outcome.ok = parseEnvelopeText(FakeCoreMemory::newString(envelope.constData()), outcome.text, outcome.error);
    return outcome;
}

} // namespace

class TestPayloadText : public QObject {
    Q_OBJECT

private slots:
    // Runs before every data row, so the count of freed strings starts afresh for each.
    void init() { FakeCoreMemory::reset(); }

    void sameTextAsQt_data();
    void sameTextAsQt();
    void bookListAsTheCoreWritesIt();
};

void TestPayloadText::sameTextAsQt_data()
{
    QTest::addColumn<QByteArray>("payload");
    // Whether the direct writer takes it, rather than leaving it to Qt.
    QTest::addColumn<bool>("direct");

    // Numbers: Qt keeps whole numbers that fit 64 bits and writes every
    // other number in its shortest double form.
    QTest::newRow("whole numbers") << QByteArray("[0,-1,7,123456789012345678,-123456789012345678]") << true;
    QTest::newRow("negative zero") << QByteArray("[-0,-0.0,0.0]") << true;
    // 9223372036854775807 is the largest signed 64-bit number; one more has to go through a
    // double. 9007199254740993 is 2^53 + 1, which a double would round to ...992, so it must stay
    // a whole number.
    QTest::newRow("wide whole numbers") << QByteArray(
        "[1234567890123456789,9223372036854775807,-9223372036854775808,9223372036854775808,"
        "-9223372036854775809,99999999999999999999,9007199254740993]")
                                        << true;
    // 0.30000000000000004 needs all its digits, since 0.3 is a different double, while the long pi
    // has more than a double can hold and must come out shorter.
    QTest::newRow("fractions") << QByteArray("[1.0,1.50,12.9,0.1,-2.5,3.14159265358979323846,0.30000000000000004]")
                               << true;
    QTest::newRow("exponents") << QByteArray("[1e18,-1e18,1.5e17,1e2,1E+2,1e-7,-1.5e-7,2.5E8,1e21,1e308,5e-324,123e-2]")
                               << true;
    // The largest double is about 1.8e308, so this has no finite value.
    QTest::newRow("number out of range") << QByteArray("[1e400]") << false;
    QTest::newRow("number below the smallest") << QByteArray("[1e-400]") << false;
    QTest::newRow("number without digits after the point") << QByteArray("[1.]") << false;

    // Strings: Qt writes \" \\ \b \f \n \r \t, \u00xx for other control
    // characters and everything else as UTF-8.
    QTest::newRow("short escapes") << QByteArray(R"(["a\"b","c\\d","\/","\b\f\n\r\t"])") << true;
    QTest::newRow("unicode escapes") << QByteArray(
        R"(["\u0001\u001F\u001f","\u0041\u00e9\u20AC","\u007f","\u0022\u005C"])")
                                     << true;
    // The two halves make one character, U+1F600, written as four UTF-8 bytes.
    QTest::newRow("escaped surrogate pair") << QByteArray(R"(["\ud83d\ude00","\uD83D\uDE00x"])") << true;
    // The last four bytes are U+10FFFD, right below the noncharacters U+10FFFE and U+10FFFF.
    QTest::newRow("raw UTF-8") << QByteArray(
        "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\xe2\x80\xa8\xf4\x8f\xbf\xbd\"]")
                               << true;
    QTest::newRow("escaped NUL") << QByteArray(R"(["a\u0000b"])") << false;
    QTest::newRow("lone high surrogate") << QByteArray(R"(["\ud800"])") << false;
    QTest::newRow("lone low surrogate") << QByteArray(R"(["\udc00x"])") << false;
    QTest::newRow("escaped noncharacter") << QByteArray(R"(["\uffff"])") << false;
    QTest::newRow("raw noncharacter") << QByteArray("[\"\xef\xbf\xbe\"]") << false;
    QTest::newRow("raw control character") << QByteArray("[\"a\x01z\"]") << false;
    // C3 opens a two-byte sequence, but 28 is a plain bracket and cannot continue it.
    QTest::newRow("invalid UTF-8") << QByteArray("[\"\xc3\x28\"]") << false;
    // C0 AF would spell the slash in two bytes where one is enough, which UTF-8 forbids.
    QTest::newRow("overlong UTF-8") << QByteArray("[\"\xc0\xaf\"]") << false;
    QTest::newRow("bad escape") << QByteArray(R"(["\x"])") << false;

    // Objects: Qt keeps one member per key, the last, in key order.
    QTest::newRow("sorted members") << QByteArray(R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})") << true;
    QTest::newRow("empty containers") << QByteArray(R"([[],{},[{}],{"a":[]}])") << true;
    // Qt gives {"a":2,"b":1}. The writer refuses keys that do not rise, and in the next row, where
    // Qt keeps only the 2, keys that repeat.
    QTest::newRow("members out of order") << QByteArray(R"({"b":1,"a":2})") << false;
    QTest::newRow("duplicate members") << QByteArray(R"([{"a":1,"a":2}])") << false;
    QTest::newRow("escaped key") << QByteArray(R"({"\u0061":1})") << false;
    QTest::newRow("non-ASCII keys") << QByteArray("{\"z\":1,\"\xc3\xa9\":2}") << false;

    // Other forms go through Qt's parser.
    QTest::newRow("spaces") << QByteArray("[ 1 , {\"a\" : 2} ]") << false;
    QTest::newRow("null payload") << QByteArray("null") << false;
    QTest::newRow("number payload") << QByteArray("5") << false;
    QTest::newRow("text payload") << QByteArray(R"("x")") << false;
    QTest::newRow("trailing comma") << QByteArray("[1,]") << false;
    QTest::newRow("unclosed") << QByteArray("[1") << false;
    QTest::newRow("member without value") << QByteArray(R"({"a"})") << false;
    // Valid JSON, but 70 levels are more than the writer takes on.
    QTest::newRow("deep nesting") << QByteArray(70, '[') + QByteArray(70, ']') << false;
}

void TestPayloadText::sameTextAsQt()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, direct);
    const QByteArray envelope = "{\"ok\":" + payload + "}";

    const Outcome expected = throughQt(envelope);
    const Outcome actual = throughWriter(envelope);
    QCOMPARE(actual.ok, expected.ok);
    QCOMPARE(actual.text, expected.text);
    QCOMPARE(actual.error, expected.error);
    // Each route frees the one string it was given, on failure as on success; a leak or a double
    // free would change the count.
    QCOMPARE(FakeCoreMemory::freedStrings(), 2);

    QString written;
    // Equal texts alone would not show which route made them, so the writer's own answer is
    // checked against the table. This keeps a payload from slipping to the slower route unnoticed.
    QCOMPARE(compactPayloadText(envelope, written), direct);
    if (direct)
        QCOMPARE(written, expected.text);
}

void TestPayloadText::bookListAsTheCoreWritesIt()
{
    // Rows as the book-list call writes them: members sorted, compact.
    QByteArray rows = "[";
    // The remainders vary the rows out of step with each other. Row 1 has the hash "1eef" (7919 in
    // hex), a null series and index 1.0; row 3 has a null hash and no cover; row 20 has a series
    // and index 2.5.
    for (int i = 1; i <= 300; ++i) {
        if (i > 1)
            rows += ',';
        rows += "{\"author\":\"Autor " + QByteArray::number(i % 7) + ", J\xc3\xbcrgen\",\"cover_hash\":";
        rows += (i % 3 ? "\"" + QByteArray::number(i * 7919, 16) + "\"" : QByteArray("null"));
        rows += ",\"has_cover\":" + QByteArray(i % 3 ? "true" : "false") + ",\"id\":" + QByteArray::number(i);
        rows += ",\"path\":\"/srv/Library \\\"" + QByteArray::number(i) + "\\\"/Book\",\"series\":";
        rows += (i % 4 ? QByteArray("null") : "\"Saga\\t" + QByteArray::number(i) + "\"");
        rows += ",\"series_index\":" + QByteArray(i % 5 ? "1.0" : "2.5");
        rows += ",\"tags\":[\"Fiction\",\"\xe2\x82\xac " + QByteArray::number(i % 11) + "\"],\"title\":\"Title \\u001f";
        rows += QByteArray::number(i) + "\"}";
    }
    rows += ']';
    const QByteArray envelope = "{\"ok\":" + rows + "}";

    const Outcome expected = throughQt(envelope);
    // Without this, two failed routes with empty texts would count as equal.
    QVERIFY(expected.ok);
    QString written;
    QVERIFY(compactPayloadText(envelope, written));
    QCOMPARE(written, expected.text);
}

QTEST_GUILESS_MAIN(TestPayloadText)
#include "test_payload_text.moc"
