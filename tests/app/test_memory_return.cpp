#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <memory>

#include "CoverDiskCache.h"
#include "LorvaneStore.h"
#include "MemoryReturn.h"
#include "fake_core.h"

namespace {

// Generous: a loaded machine may be slow to run the timer and the trim.
constexpr int ReturnTimeoutMs = 30000;

std::string okEnvelope(const QJsonValue& payload)
{
    return QJsonDocument(QJsonObject{{"ok", payload}}).toJson(QJsonDocument::Compact).toStdString();
}

std::vector<std::uint8_t> pngCover(const fakecore::Call&)
{
    QImage image(40, 60, QImage::Format_RGB32);
    image.fill(qRgb(20, 80, 160));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

} // namespace

class TestMemoryReturn : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        fakecore::reset();
        QDir(coverCacheDir()).removeRecursively();
        fakecore::setAnswer("lorvane_books",
                            okEnvelope(QJsonArray{QJsonObject{{"id", 1}, {"title", "A Book"}, {"path", "/lib/1"}}}));
        fakecore::setAnswer("lorvane_book_detail", okEnvelope(QJsonObject{{"id", 1}, {"title", "A Book"}}));
        fakecore::setCoverHandler(pngCover);
    }

    void cleanup()
    {
        fakecore::reset(); // also lets every held call go
        QThreadPool::globalInstance()->waitForDone();
    }

    // The trim comes once after work ends; work that starts before its time
    // puts it off, and with no work at all there is none.
    void returnsOnlyAfterWorkEnds()
    {
        MemoryReturn memory(50);
        QSignalSpy returned(&memory, &MemoryReturn::returned);

        memory.setBusy(false);
        QVERIFY(!memory.armed());
        memory.setBusy(true);
        QVERIFY(!memory.armed());

        memory.setBusy(false);
        QVERIFY(memory.armed());
        QTRY_COMPARE_WITH_TIMEOUT(returned.count(), 1, ReturnTimeoutMs);
        QVERIFY(returned.first().at(0).toDouble() >= 0);
        QVERIFY(!memory.armed());

        memory.setBusy(true);
        memory.setBusy(false);
        memory.setBusy(true);
        QVERIFY(!memory.armed());
        QTest::qWait(500); // ten times the delay
        QCOMPARE(returned.count(), 1);
    }

    // Each kind of the store's work holds the trim off while its core call
    // runs, and arms it once the work has ended.
    void storeWorkHoldsTheTrimOff_data()
    {
        QTest::addColumn<QString>("function");
        QTest::newRow("load") << "lorvane_books";
        QTest::newRow("detail") << "lorvane_book_detail";
        QTest::newRow("cover fetch") << "lorvane_cover";
    }

    void storeWorkHoldsTheTrimOff()
    {
        QFETCH(QString, function);
        const std::string held = function.toStdString();
        LorvaneStore store;
        QSignalSpy returned(&store.memoryReturn(), &MemoryReturn::returned);

        fakecore::hold(held);
        if (held == "lorvane_book_detail") {
            store.requestDetail(1);
        } else {
            store.reload();
            if (held == "lorvane_cover")
                emit store.model()->coverNeeded(QStringLiteral("/lib/1"));
        }
        QVERIFY(fakecore::waitForCalls(held, 1));
        QTest::qWait(50); // what ended before the call (a load's rows) has armed the trim by now
        QVERIFY(!store.memoryReturn().armed());

        fakecore::release(held);
        QTRY_VERIFY_WITH_TIMEOUT(store.memoryReturn().armed(), ReturnTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(returned.count(), 1, ReturnTimeoutMs);
        QVERIFY(!store.memoryReturn().armed());
    }
};

QTEST_MAIN(TestMemoryReturn)
#include "test_memory_return.moc"
