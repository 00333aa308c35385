// The client against the real core and a generated library.
#include <QTest>

#include "AppSettings.h"
#include "CoreClient.h"
#include "ResultRecords.h"
#include "library_fixture.h"

namespace fx = lorvane::fixtures;

class TestCoreClientReal : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void versionEnvelope();
    void booksAndDetailOfLocalLibrary();
    void missingLibraryIsAnError();

private:
    // Owns the folder that m_library lies in, so it has to last until the final test has read the
    // library.
    std::unique_ptr<fx::TempDir> m_dir;
    QString m_library;
};

// Runs once, so all tests share this library and must leave it unchanged. Emma has no cover,
// series or tags, as a contrast to Dune.
void TestCoreClientReal::initTestCase()
{
    m_dir = std::make_unique<fx::TempDir>();
    fx::LibrarySpec spec;
    fx::BookSpec dune;
    dune.title = "Dune";
    dune.authors = {"Frank Herbert"};
    dune.series = "Dune";
    dune.tags = {"SF", "Classic"};
    dune.publisher = "Chilton";
    dune.has_cover = true;
    fx::BookSpec emma;
    emma.title = "Emma";
    emma.authors = {"Jane Austen"};
    spec.books = {dune, emma};
    m_library = QString::fromStdString(fx::write_library(m_dir->path() / "Library", spec).string());
}

void TestCoreClientReal::versionEnvelope()
{
    QJsonValue payload;
    QString error;
    QVERIFY(parseEnvelope(lorvane_version(), payload, error));
    QVERIFY(!payload.toObject().value(QStringLiteral("version")).toString().isEmpty());
}

void TestCoreClientReal::booksAndDetailOfLocalLibrary()
{
    AppSettings settings;
    settings.librarySource = QStringLiteral("local");
    settings.localLibraryDir = m_library;
    // Kept in a variable because both core calls below use its constData() pointer, which would
    // dangle if taken from a temporary.
    const QByteArray source = librarySourceJson(settings, true).toUtf8();

    QJsonValue payload;
    QString error;
    QVERIFY2(parseEnvelope(lorvane_books(source.constData(), "", false, false, false), payload, error),
             qPrintable(error));
    const QList<BookItem> books = bookItemsFromJson(payload);
    QCOMPARE(books.size(), 2);
    // Dune comes first both by title and in the order written, so this index does not tell which
    // of the two the core sorts by.
    const BookItem& dune = books[0];
    QCOMPARE(dune.title, QStringLiteral("Dune"));
    QVERIFY(dune.author.contains(QStringLiteral("Herbert")));
    QVERIFY(dune.path.startsWith(m_library + QLatin1Char('/')));
    QVERIFY(dune.hasCover);
    QCOMPARE(dune.series, QStringLiteral("Dune"));
    QVERIFY(dune.tags.contains(QStringLiteral("SF")));
    QVERIFY(!books[1].hasCover);

    // The id comes from the list just read, which shows that ids from lorvane_books are valid for
    // lorvane_book_detail. Payload and error are reused, as the list has already been converted
    // into records.
    QVERIFY2(parseEnvelope(lorvane_book_detail(source.constData(), dune.id), payload, error), qPrintable(error));
    const DetailItem detail = detailItemFromJson(payload.toObject());
    QCOMPARE(detail.id, dune.id);
    QCOMPARE(detail.title, QStringLiteral("Dune"));
    QCOMPARE(detail.publisher, QStringLiteral("Chilton"));
}

void TestCoreClientReal::missingLibraryIsAnError()
{
    AppSettings settings;
    settings.librarySource = QStringLiteral("local");
    // The parent exists but this subfolder was never created, so the core gets a well-formed
    // source with nothing behind it.
    settings.localLibraryDir = m_library + QStringLiteral("/nowhere");
    const QByteArray source = librarySourceJson(settings, false).toUtf8();
    // Must start as Undefined: a default QJsonValue is Null, and the last check would then fail
    // even if parseEnvelope left it alone.
    QJsonValue payload(QJsonValue::Undefined);
    QString error;
    QVERIFY(!parseEnvelope(lorvane_count_books(source.constData()), payload, error));
    QVERIFY(!error.isEmpty());
    QVERIFY(payload.isUndefined());
}

QTEST_GUILESS_MAIN(TestCoreClientReal)
#include "test_core_client_real.moc"
