/*
 * Checks the functions between the core's C interface and the app's records, with FakeCoreMemory
 * standing in for the core's memory. A reply passes through parseEnvelope, which yields a payload
 * or an error text, and the FromJson readers turn such payloads into records. In the other
 * direction librarySourceJson turns settings into the text that names a library. The fake's counts
 * of freed strings and buffers are shared state, so they are reset before each test and then show
 * whether memory was handed back.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include "AppSettings.h"
#include "CoreClient.h"
#include "ResultRecords.h"
#include "SettingsPasswords.h"
#include "fake_core_memory.h"

namespace {

// Parse errors are not reported: malformed text or a top level that is no object gives an empty
// QJsonObject. A typo in a literal therefore shows up as default values in the record under test.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class TestCoreClient : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this before every data row too, which is why envelopes() can expect a count of
    // exactly 1 in each row.
    void init() { FakeCoreMemory::reset(); }

    void envelopes_data();
    void envelopes();
    void nullResultHasNothingToHandBack();
    void coverBytesAreCopiedAndHandedBack();

    void bookRows();
    void groupAndTagRows();
    void detailRow();
    void listReaders();

    void localSourceText();
    void smbSourceText();
};

void TestCoreClient::envelopes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QJsonValue>("payload");

    QTest::newRow("ok object") << QByteArray(R"({"ok":{"version":"1"}})") << true << QString()
                               << QJsonValue(QJsonObject{{"version", "1"}});
    // The presence of "ok" decides, not its value: a null payload is a success and stays Null,
    // distinct from the Undefined of a failure.
    QTest::newRow("ok null") << QByteArray(R"({"ok":null})") << true << QString() << QJsonValue(QJsonValue::Null);
    // When both keys are present "ok" wins and the error text is dropped.
    QTest::newRow("ok beside error") << QByteArray(R"({"error":"x","ok":[1]})") << true << QString()
                                     << QJsonValue(QJsonArray{1});
    QTest::newRow("core error") << QByteArray(R"({"error":"Library not found"})") << false
                                << QStringLiteral("Library not found") << QJsonValue(QJsonValue::Undefined);
    // An empty string is still a valid error text and is passed on as it is. A failure can thus
    // come with no message, so callers have to go by the returned bool.
    QTest::newRow("empty error") << QByteArray(R"({"error":""})") << false << QString()
                                 << QJsonValue(QJsonValue::Undefined);
    // An error that is not a string is treated like a reply with neither key.
    QTest::newRow("error number") << QByteArray(R"({"error":5})") << false << QStringLiteral("unknown ffi error")
                                  << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("error object") << QByteArray(R"({"error":{}})") << false << QStringLiteral("unknown ffi error")
                                  << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("neither") << QByteArray(R"({"other":1})") << false << QStringLiteral("unknown ffi error")
                             << QJsonValue(QJsonValue::Undefined);
    // Valid JSON whose top level is not an object has its own message; the "ok" inside the array's
    // element is not searched for.
    QTest::newRow("array") << QByteArray(R"([{"ok":1}])") << false << QStringLiteral("bad ffi envelope")
                           << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("number") << QByteArray("42") << false << QStringLiteral("bad ffi envelope")
                            << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("text") << QByteArray(R"("ok")") << false << QStringLiteral("bad ffi envelope")
                          << QJsonValue(QJsonValue::Undefined);
}

void TestCoreClient::envelopes()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, ok);
    QFETCH(QString, error);
    QFETCH(QJsonValue, payload);

    // A default QJsonValue is Null, so Undefined is set explicitly to match what the failing rows
    // expect.
    QJsonValue gotPayload(QJsonValue::Undefined);
    QString gotError;
    QCOMPARE(parseEnvelope(FakeCoreMemory::newString(text.constData()), gotPayload, gotError), ok);
    QCOMPARE(gotError, error);
    QCOMPARE(gotPayload, payload);
    // The string is handed back exactly once, on success and on failure alike, so a caller must
    // not use or free the pointer after parseEnvelope.
    QCOMPARE(FakeCoreMemory::freedStrings(), 1);
}

// Null is the one result with no string to release. Text that is cut off is released even though
// it cannot be parsed.
void TestCoreClient::nullResultHasNothingToHandBack()
{
    QJsonValue payload;
    QString error;
    QVERIFY(!parseEnvelope(nullptr, payload, error));
    QCOMPARE(error, QStringLiteral("ffi returned null"));
    QCOMPARE(FakeCoreMemory::freedStrings(), 0);

    QVERIFY(!parseEnvelope(FakeCoreMemory::newString("{\"ok\":"), payload, error));
    // The prefix is 14 characters long, so a greater size demands a reason after it without fixing
    // the wording.
    QVERIFY2(error.startsWith(QStringLiteral("bad ffi json: ")) && error.size() > 14, qPrintable(error));
    QCOMPARE(FakeCoreMemory::freedStrings(), 1);
}

void TestCoreClient::coverBytesAreCopiedAndHandedBack()
{
    // A stack array will do because the fake only records the release; a real free of this pointer
    // would be invalid.
    uint8_t picture[] = {0xff, 0xd8, 0xff, 0xd9};
    QCOMPARE(takeCoreBytes({picture, sizeof picture}), QByteArray("\xff\xd8\xff\xd9", 4));
    QCOMPARE(FakeCoreMemory::freedBuffers(), 1);
    QCOMPARE(FakeCoreMemory::lastFreedBuffer(), static_cast<const void*>(picture));

    // Unlike parseEnvelope with a null string, takeCoreBytes hands back every buffer, even one of
    // length zero or with a null pointer.
    QVERIFY(takeCoreBytes({picture, 0}).isEmpty());
    QCOMPARE(FakeCoreMemory::freedBuffers(), 2);
    QVERIFY(takeCoreBytes({nullptr, 0}).isEmpty());
    QCOMPARE(FakeCoreMemory::freedBuffers(), 3);
}

void TestCoreClient::bookRows()
{
    // Covers two conversions besides plain copying: the id 12.9 is cut to 12, and the tag array
    // loses its empty and non-string entries, leaving "a, b".
    const BookItem full = bookItemFromJson(object(R"j({"id": 12.9, "title": "Dune", "author": "Frank Herbert",
        "path": "/lib/Frank Herbert/Dune (12)", "cover_hash": "abc", "author_sort": "Herbert, Frank",
        "timestamp": "2020-01-01", "series": "Dune", "series_index": 1.5, "tags": ["a", "", "b", 3],
        "root_folder": "/lib"})j"));
    QCOMPARE(full.id, 12);
    QCOMPARE(full.title, QStringLiteral("Dune"));
    QCOMPARE(full.author, QStringLiteral("Frank Herbert"));
    QCOMPARE(full.path, QStringLiteral("/lib/Frank Herbert/Dune (12)"));
    QCOMPARE(full.coverHash, QStringLiteral("abc"));
    QVERIFY(full.hasCover);
    QCOMPARE(full.authorSort, QStringLiteral("Herbert, Frank"));
    QCOMPARE(full.timestamp, QStringLiteral("2020-01-01"));
    QCOMPARE(full.series, QStringLiteral("Dune"));
    QCOMPARE(full.seriesIndex, 1.5);
    QCOMPARE(full.tags, QStringLiteral("a, b"));

    // An explicit has_cover overrides the hash. Without it a non-empty cover_hash means there is a
    // cover, as in the full row above.
    QVERIFY(!bookItemFromJson(object(R"({"cover_hash": ""})")).hasCover);
    QVERIFY(!bookItemFromJson(object(R"({"has_cover": false, "cover_hash": "abc"})")).hasCover);
    QVERIFY(bookItemFromJson(object(R"({"has_cover": true})")).hasCover);

    // Values of the wrong type are not converted: the string "7" gives the id -1 and the string
    // "2" gives the index 0. Tags are the exception, since a string is accepted there as
    // ready-made text.
    const BookItem odd = bookItemFromJson(object(R"({"id": "7", "title": null, "series_index": "2", "tags": "x, y"})"));
    QCOMPARE(odd.id, -1);
    QCOMPARE(odd.title, QString());
    QCOMPARE(odd.seriesIndex, 0.0);
    QCOMPARE(odd.tags, QStringLiteral("x, y"));
    QCOMPARE(bookItemFromJson(object(R"({"tags": null})")).tags, QString());

    // Fractions are cut towards zero, so -3.7 becomes -3 and not -4.
    QCOMPARE(bookItemFromJson(object(R"({"id": -3.7})")).id, -3);
    QCOMPARE(bookItemFromJson(object(R"({"id": 9007199254740993})")).id, Q_INT64_C(9007199254740993));
}

void TestCoreClient::groupAndTagRows()
{
    const GroupItem author = groupItemFromJson(object(R"j({"id": 4, "name": "Ann Lee", "sort": "Lee, Ann",
        "book_count": 1, "first_book_path": "/lib/Ann Lee/One (1)"})j"));
    QCOMPARE(author.id, 4);
    QCOMPARE(author.name, QStringLiteral("Ann Lee"));
    // The count text has no singular form.
    QCOMPARE(author.countText, QStringLiteral("1 books"));
    QCOMPARE(author.firstBookPath, QStringLiteral("/lib/Ann Lee/One (1)"));
    QCOMPARE(groupItemFromJson({}).countText, QStringLiteral("0 books"));
    QCOMPARE(groupItemFromJson(object(R"({"book_count": 12.7})")).countText, QStringLiteral("12 books"));

    const TagItem tag = tagItemFromJson(object(R"({"id": 2, "name": "SF", "book_count": 30})"));
    QCOMPARE(tag.id, 2);
    QCOMPARE(tag.name, QStringLiteral("SF"));
    QCOMPARE(tag.countText, QStringLiteral("30 books"));
}

void TestCoreClient::detailRow()
{
    const DetailItem detail = detailItemFromJson(object(R"({"id": 3, "title": "T", "author": "A", "series": "S",
        "series_index": 2, "comments": "<p>c</p>", "tags": "x, y", "publisher": "P", "isbn": "978",
        "pubdate": "2001", "timestamp": "2002", "author_sort": "A"})"));
    QCOMPARE(detail.id, 3);
    QCOMPARE(detail.title, QStringLiteral("T"));
    QCOMPARE(detail.author, QStringLiteral("A"));
    QCOMPARE(detail.series, QStringLiteral("S"));
    QCOMPARE(detail.seriesIndex, 2.0);
    QCOMPARE(detail.comments, QStringLiteral("<p>c</p>"));
    QCOMPARE(detail.tags, QStringLiteral("x, y"));
    QCOMPARE(detail.publisher, QStringLiteral("P"));
    QCOMPARE(detail.isbn, QStringLiteral("978"));
    // Tags of a detail are one text; an array is not joined here.
    QCOMPARE(detailItemFromJson(object(R"({"tags": ["x"]})")).tags, QString());
    // The meta-type name includes any namespace, so moving DetailItem into one would fail here.
    // QCOMPARE compares the two C strings by content.
    QCOMPARE(QMetaType::fromType<DetailItem>().name(), "DetailItem");
}

void TestCoreClient::listReaders()
{
    // A payload that is not an array reads as an empty list, not as an error.
    QVERIFY(bookItemsFromJson(QJsonValue(QJsonValue::Null)).isEmpty());
    QVERIFY(groupItemsFromJson(QJsonObject{{"id", 1}}).isEmpty());

    // The 5 is not skipped but becomes a record of defaults, so list positions keep matching array
    // positions. The same rows serve all three readers.
    const QJsonArray rows =
        QJsonDocument::fromJson(R"([{"id": 1, "name": "a", "book_count": 2}, 5, {"id": 2}])").array();
    const QList<GroupItem> groups = groupItemsFromJson(rows);
    QCOMPARE(groups.size(), 3);
    QCOMPARE(groups[0].name, QStringLiteral("a"));
    QCOMPARE(groups[1].id, -1);
    QCOMPARE(groups[1].countText, QStringLiteral("0 books"));
    QCOMPARE(groups[2].id, 2);
    QCOMPARE(tagItemsFromJson(rows).size(), 3);
    QCOMPARE(bookItemsFromJson(rows)[1].id, -1);
}

void TestCoreClient::localSourceText()
{
    AppSettings settings;
    settings.librarySource = QStringLiteral("local");
    // The whole text is compared, so key order and spacing count: QJsonObject sorts its keys, and
    // "fresh" is the string "1" or absent.
    const QString plain = QString::fromUtf8(R"({"local_dir":"","source":"local"})");
    const QString fresh = QString::fromUtf8(R"({"fresh":"1","local_dir":"","source":"local"})");
    QCOMPARE(librarySourceJson(settings, false), plain);
    QCOMPARE(librarySourceJson(settings, true), fresh);

    // The path must survive unchanged, outer spaces included; only the quotes are escaped. The
    // server added next must leave no trace in a local source.
    settings.localLibraryDir = QStringLiteral(" /home/ann/Bücher \"x\" ");
    settings.smbServers = {SmbServer{"l", "nas", 445, "u", "d", {{"s", "p"}}}};
    const QString untrimmed = QString::fromUtf8(R"({"local_dir":" /home/ann/Bücher \"x\" ","source":"local"})");
    QCOMPARE(librarySourceJson(settings, false), untrimmed);
}

void TestCoreClient::smbSourceText()
{
    AppSettings settings; // "smb" by default, no server
    const QString empty = QString::fromUtf8(
        R"({"domain":"","host":"","local_dir":"","pass":"","remote_dir":"","share":"","source":"smb","user":""})");
    QCOMPARE(librarySourceJson(settings, false), empty);
    // An empty source counts as "smb", and "SMB" below is written in lower case.
    settings.librarySource = QString();
    QCOMPARE(librarySourceJson(settings, false), empty);

    settings.librarySource = QStringLiteral("SMB");
    settings.localLibraryDir = QStringLiteral("/ignored");
    // With no share configured only the host is passed on; user, domain and the stored password
    // stay blank.
    settings.smbServers = {SmbServer{"Home", " nas ", 4450, "ann", "WORK", {}}};
    setSmbPassword(settings, QStringLiteral(" nas "), QStringLiteral("pw"));
    const QString hostOnly = QString::fromUtf8(
        R"({"domain":"","host":" nas ","local_dir":"","pass":"","remote_dir":"","share":"","source":"smb","user":""})");
    QCOMPARE(librarySourceJson(settings, false), hostOnly);

    // With a share present the credentials are filled in. The first server and its first share are
    // used, and the later ones are ignored.
    settings.smbServers[0].shares = {{"books", "Calibre Library"}, {"other", "x"}};
    settings.smbServers.append(SmbServer{"2", "second", 445, "bob", "", {{"b", "c"}}});
    const QString full =
        QString::fromUtf8(R"({"domain":"WORK","fresh":"1","host":" nas ","local_dir":"","pass":"pw",)"
                          R"("remote_dir":"Calibre Library","share":"books","source":"smb","user":"ann"})");
    QCOMPARE(librarySourceJson(settings, true), full);
}

QTEST_GUILESS_MAIN(TestCoreClient)
#include "test_core_client.moc"
