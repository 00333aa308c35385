#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "AppVersion.h"
#include "UpdateChecker.h"
#include "dialog_test_support.h"
#include "local_http_server.h"

// The update check against a web server of its own on 127.0.0.1: what each
// answer makes the check show, silent and asked for, over HTTP and HTTPS.

using dialogtest::BoxAnswerer;
using dialogtest::UrlRecorder;

namespace {

const QString DownloadPage = QStringLiteral("https://morvel.example/download");
const QString ChangelogPage = QStringLiteral("https://morvel.example/changelog.txt");

void pointCheckAt(const QString& versionText)
{
    UpdateAddresses::setCurrent({versionText, DownloadPage, ChangelogPage});
}

// Runs one check and waits until its reply has been handled.
void runCheck(QWidget* parent, bool silent)
{
    UpdateChecker checker;
    QSignalSpy done(checker.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished);
    checker.check(parent, silent);
    QVERIFY(done.wait(10000));
    // A box shown by the answer has been answered by now; let late ones show.
    QTest::qWait(100);
}

// Answers the update offer with the button of the given text.
class OfferAnswerer : public QObject {
public:
    explicit OfferAnswerer(const QString& buttonText)
    {
        dialogtest::whenModal(this, [this, buttonText](QWidget* modal) {
            title = modal->windowTitle();
            if (auto* label = modal->findChild<QLabel*>()) {
                text = label->text();
                format = label->textFormat();
            }
            for (QAbstractButton* button : modal->findChildren<QAbstractButton*>()) {
                if (button->text() == buttonText)
                    button->click();
            }
            if (modal->isVisible())
                modal->close();
            closed = true;
        });
    }
    QString title;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    bool closed = false;
};

} // namespace

class TestUpdateChecker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void answers_data();
    void answers();
    void unreachableSite();
    void endlessBody_data();
    void endlessBody();
    void offerButtons_data();
    void offerButtons();
    void overHttps();
    void answerAfterParentIsGoneIsDropped();

private:
    QSslConfiguration makeServerTls(const QString& name);

    QTemporaryDir m_dir;
    QSslConfiguration m_serverTls;
    QSslConfiguration m_untrustedTls;
};

// A self-signed certificate for 127.0.0.1 and its key, made by the openssl
// command in the test's own folder.
QSslConfiguration TestUpdateChecker::makeServerTls(const QString& name)
{
    const QString cert = m_dir.filePath(name + QStringLiteral(".crt"));
    const QString key = m_dir.filePath(name + QStringLiteral(".key"));
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                   "subjectAltName=IP:127.0.0.1"});
    openssl.waitForFinished(60000);
    QFile certFile(cert);
    QFile keyFile(key);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (openssl.exitCode() != 0 || !certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return tls;
    tls.setLocalCertificate(QSslCertificate(&certFile, QSsl::Pem));
    tls.setPrivateKey(QSslKey(&keyFile, QSsl::Ec, QSsl::Pem));
    return tls;
}

void TestUpdateChecker::initTestCase()
{
    QCOMPARE(appVersion, QStringLiteral("1.0"));
    // The servers are on this machine; no proxy from the environment.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(m_dir.isValid());
    m_serverTls = makeServerTls(QStringLiteral("trusted"));
    m_untrustedTls = makeServerTls(QStringLiteral("untrusted"));
    QVERIFY(!m_serverTls.localCertificate().isNull() && !m_serverTls.privateKey().isNull());
    QVERIFY(!m_untrustedTls.localCertificate().isNull() && !m_untrustedTls.privateKey().isNull());

    // Only the first is trusted, by this process only.
    QSslConfiguration client = QSslConfiguration::defaultConfiguration();
    client.addCaCertificate(m_serverTls.localCertificate());
    QSslConfiguration::setDefaultConfiguration(client);
}

// What each answer of the site shows: "up to date", the offer, or the
// failure warning, for a check the user asked for; a silent check shows
// only the offer.
void TestUpdateChecker::answers_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("outcome"); // "current", "offer" or "failure"

    QTest::newRow("same with line feed") << 200 << QByteArray("1.0\n") << "current";
    QTest::newRow("same with spaces") << 200 << QByteArray(" 1.0 ") << "current";
    QTest::newRow("newer") << 200 << QByteArray("1.1") << "offer";
    QTest::newRow("older") << 200 << QByteArray("0.9") << "offer";
    QTest::newRow("same written longer") << 200 << QByteArray("1.0.0\r\n") << "offer";
    QTest::newRow("portal page") << 200 << QByteArray("<html><b>Sign in</b> to the Wi-Fi</html>") << "failure";
    QTest::newRow("empty") << 200 << QByteArray("  \n") << "failure";
    QTest::newRow("version and words") << 200 << QByteArray("1.1 beta") << "failure";
    QTest::newRow("too long") << 200 << QByteArray(40, '1') << "failure";
    QTest::newRow("not found") << 404 << QByteArray("1.1") << "failure";
}

void TestUpdateChecker::answers()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, outcome);

    LocalHttpServer server;
    QVERIFY(server.listening());
    server.setAnswer(status, body);
    pointCheckAt(server.url());
    QWidget parent;

    for (const bool silent : {false, true}) {
        BoxAnswerer boxes;
        runCheck(&parent, silent);
        if (outcome == QLatin1String("offer")) {
            QCOMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].title, QStringLiteral("Lorvane Update"));
        } else if (silent) {
            QCOMPARE(boxes.seen.size(), 0);
        } else if (outcome == QLatin1String("current")) {
            QCOMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].title, QStringLiteral("Check for Updates"));
            QCOMPARE(boxes.seen[0].text, QStringLiteral("Morvel Lorvane 1.0 is up to date."));
            QCOMPARE(boxes.seen[0].icon, QMessageBox::Information);
        } else {
            QCOMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].title, QStringLiteral("Check for Updates"));
            QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
            QVERIFY2(boxes.seen[0].text.startsWith(QStringLiteral("Could not reach %1:\n").arg(server.url())),
                     qPrintable(boxes.seen[0].text));
            QCOMPARE(boxes.seen[0].format, Qt::PlainText);
        }
    }
    QCOMPARE(server.requests(), 2);
}

void TestUpdateChecker::unreachableSite()
{
    // A port that was just free: the connection is refused.
    QString address;
    {
        LocalHttpServer closed;
        address = closed.url();
    }
    pointCheckAt(address);
    QWidget parent;

    {
        BoxAnswerer silentBoxes;
        runCheck(&parent, true);
        QCOMPARE(silentBoxes.seen.size(), 0);
    }

    BoxAnswerer boxes;
    runCheck(&parent, false);
    QCOMPARE(boxes.seen.size(), 1);
    QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
    QVERIFY(boxes.seen[0].text.startsWith(QStringLiteral("Could not reach %1:\n").arg(address)));
    QVERIFY(boxes.seen[0].text.size() > address.size() + 17); // the network's reason follows
}

void TestUpdateChecker::endlessBody_data()
{
    QTest::addColumn<bool>("https");
    QTest::addColumn<bool>("announced");
    QTest::newRow("no length") << false << false;
    QTest::newRow("huge length announced") << false << true;
    QTest::newRow("over https") << true << false;
}

// A site that never stops sending: the check stops the transfer at once and
// ends as a failure, instead of keeping the body in memory until it ends.
void TestUpdateChecker::endlessBody()
{
    QFETCH(bool, https);
    QFETCH(bool, announced);
    LocalHttpServer server(https ? &m_serverTls : nullptr);
    QVERIFY(server.listening());
    server.setEndlessAnswer(announced);
    pointCheckAt(server.url());
    QWidget parent;

    for (const bool silent : {false, true}) {
        BoxAnswerer boxes;
        runCheck(&parent, silent);
        if (silent) {
            QCOMPARE(boxes.seen.size(), 0);
        } else {
            QCOMPARE(boxes.seen.size(), 1);
            QCOMPARE(boxes.seen[0].icon, QMessageBox::Warning);
            QCOMPARE(boxes.seen[0].text,
                     QStringLiteral("Could not reach %1:\nThe answer is not a version number.").arg(server.url()));
        }
    }
    // Both connections were closed by the check; what the server got out
    // is what the sockets' buffers took, far from the body it offered.
    QTRY_COMPARE(server.endlessClosed(), 2);
    QVERIFY2(server.endlessBytesSent() < 64 * 1024 * 1024, qPrintable(QString::number(server.endlessBytesSent())));
}

void TestUpdateChecker::offerButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("opened"); // empty: nothing

    QTest::newRow("Yes") << "Yes" << DownloadPage;
    QTest::newRow("No") << "No" << QString();
    QTest::newRow("Changelog") << "Changelog" << ChangelogPage;
}

void TestUpdateChecker::offerButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, opened);

    LocalHttpServer server;
    server.setAnswer(200, "1.2\n");
    pointCheckAt(server.url());
    UrlRecorder browser;
    QWidget parent;

    OfferAnswerer offer(button);
    runCheck(&parent, true);
    QVERIFY(offer.closed);
    QCOMPARE(offer.title, QStringLiteral("Lorvane Update"));
    QCOMPARE(offer.text, QStringLiteral("Morvel Lorvane version 1.2 is ready. Download?"));
    QCOMPARE(offer.format, Qt::PlainText);
    if (opened.isEmpty())
        QCOMPARE(browser.opened.size(), 0);
    else
        QCOMPARE(browser.opened, QList<QUrl>{QUrl(opened)});
    // The offer was a child of the parent and is gone.
    QTRY_COMPARE(parent.findChildren<QDialog*>().size(), 0);
}

void TestUpdateChecker::overHttps()
{
    LocalHttpServer server(&m_serverTls);
    QVERIFY(server.listening());
    server.setAnswer(200, "1.0\n");
    pointCheckAt(server.url());
    QVERIFY(server.url().startsWith(QLatin1String("https://")));
    QWidget parent;

    {
        BoxAnswerer boxes;
        runCheck(&parent, false);
        QCOMPARE(boxes.seen.size(), 1);
        QCOMPARE(boxes.seen[0].text, QStringLiteral("Morvel Lorvane 1.0 is up to date."));
    }

    // A certificate nobody vouches for is a failure like any other.
    LocalHttpServer stranger(&m_untrustedTls);
    stranger.setAnswer(200, "1.1\n");
    pointCheckAt(stranger.url());
    {
        BoxAnswerer refused;
        runCheck(&parent, false);
        QCOMPARE(refused.seen.size(), 1);
        QCOMPARE(refused.seen[0].icon, QMessageBox::Warning);
        QVERIFY(refused.seen[0].text.startsWith(QStringLiteral("Could not reach %1:\n").arg(stranger.url())));
    }

    BoxAnswerer silent;
    runCheck(&parent, true);
    QCOMPARE(silent.seen.size(), 0);
}

void TestUpdateChecker::answerAfterParentIsGoneIsDropped()
{
    LocalHttpServer server;
    server.setAnswer(200, "1.1");
    server.hold();
    pointCheckAt(server.url());

    UpdateChecker checker;
    QSignalSpy done(checker.findChild<QNetworkAccessManager*>(), &QNetworkAccessManager::finished);
    auto parent = std::make_unique<QWidget>();
    checker.check(parent.get(), false);
    QTRY_COMPARE(server.waiting(), 1);
    parent.reset();

    BoxAnswerer boxes;
    server.release();
    QVERIFY(done.wait(10000));
    QTest::qWait(100);
    QCOMPARE(boxes.seen.size(), 0);
}

QTEST_MAIN(TestUpdateChecker)
#include "test_update_checker.moc"
