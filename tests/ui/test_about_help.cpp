/*
 * Clicks through two dialogs and checks where each click ends up: in the dialog's result, in a
 * message box, or with a URL handler standing in for the browser. The update tests point the
 * shared UpdateAddresses at a LocalHttpServer and hold its answers, so the test decides the order
 * of press, close and reply instead of leaving it to timing. Message boxes block in their own
 * event loop, so a polling BoxAnswerer has to exist before the answers are released. Proxy,
 * addresses and theme are not tied to one test object and carry over to later tests.
 */
#include <QDialogButtonBox>
#include <QLabel>
#include <QNetworkProxy>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <memory>

#include "AboutDialog.h"
#include "HelpDialog.h"
#include "LorvaneResources.h"
#include "MakerAddresses.h"
#include "Theme.h"
#include "UpdateChecker.h"
#include "dialog_test_support.h"
#include "local_http_server.h"

// The about box (its links and its update checks, against a local web
// server) and the help window, whose links are clicked as a user would.

using dialogtest::BoxAnswerer;
using dialogtest::UrlRecorder;

namespace {

// Clicks the first link in the page whose address is `href`; false when the
// page has no such link.
bool clickLink(QTextBrowser* browser, const QString& href)
{
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || fragment.charFormat().anchorHref() != href)
                continue;
            QTextCursor cursor(browser->document());
            // One past the fragment's start puts the cursor behind the link's first character. For
            // a link starting at position 10 the cursor goes to 11, and two pixels to the left of
            // its rectangle is still inside character 10.
            cursor.setPosition(fragment.position() + 1);
            browser->setTextCursor(cursor);
            // Scrolling comes before cursorRect(), which answers in viewport coordinates: for a
            // link further down the page, the click would otherwise miss the viewport.
            browser->ensureCursorVisible();
            const QPoint at = browser->cursorRect(cursor).center() - QPoint(2, 0);
            QTest::mouseClick(browser->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            return true;
        }
    }
    return false;
}

} // namespace

class TestAboutHelp : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        lorvane::registerResources();
        // The version server is on this machine; no proxy from the environment.
        QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    }

    void aboutLinksGoToTheMaker();
    void eachCheckReportsOnItsOwn();
    void closedAboutBoxDropsTheAnswer();
    void helpCloseLinkClosesTheWindow();
    void helpLinksToOtherSitesOpenOutside();
    void helpInPageLinksStayInside_data();
    void helpInPageLinksStayInside();
};

void TestAboutHelp::aboutLinksGoToTheMaker()
{
    AboutDialog about;
    UrlRecorder browser;
    auto* home = about.findChild<QLabel*>(QStringLiteral("homePageLabel"));
    QVERIFY(home);
    QVERIFY(home->openExternalLinks());
    const QUrl homePage(QString::fromUtf8(lorvane::maker::homePageUrl));
    QCOMPARE(home->text(), QStringLiteral("<a href=\"%1\">%2</a>").arg(homePage.toString(), homePage.host()));

    QTest::mouseClick(about.findChild<QPushButton*>(QStringLiteral("donateButton")), Qt::LeftButton);
    QCOMPARE(browser.opened, QList<QUrl>{QUrl(QString::fromUtf8(lorvane::maker::donationUrl))});

    about.show();
    // exec() does not return until the dialog ends, so the click is queued first and runs inside
    // its loop. Close has the reject role in a button box, yet the dialog must end with Accepted.
    QTimer::singleShot(0, &about,
                       [&] { about.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close)->click(); });
    QCOMPARE(about.exec(), int(QDialog::Accepted));
}

// Two presses, two checks: each answers with its own box.
void TestAboutHelp::eachCheckReportsOnItsOwn()
{
    LocalHttpServer server;
    server.setAnswer(200, "1.0\n");
    UpdateAddresses::setCurrent({server.url(), QStringLiteral("https://morvel.example/dl"), QString()});

    AboutDialog about;
    about.show();
    BoxAnswerer boxes(&about);
    auto* check = about.findChild<QPushButton*>(QStringLiteral("checkButton"));
    QCOMPARE(check->text(), QStringLiteral("Check for Updates"));
    // With the answers held, no result box can come up between the two presses, and two waiting
    // requests show that the second press started a check of its own.
    server.hold();
    QTest::mouseClick(check, Qt::LeftButton);
    QTest::mouseClick(check, Qt::LeftButton);
    QTRY_COMPARE(server.waiting(), 2);
    server.release();
    QTRY_COMPARE(boxes.seen.size(), 2);
    for (const auto& box : boxes.seen)
        QCOMPARE(box.text, QStringLiteral("Morvel Lorvane 1.0 is up to date."));
    // The checkers are children of the dialog and outlive their answers, so their number equals
    // the number of presses.
    QCOMPARE(about.findChildren<UpdateChecker*>().size(), 2);
}

void TestAboutHelp::closedAboutBoxDropsTheAnswer()
{
    LocalHttpServer server;
    // Version 1.0 counts as up to date in the test above; 1.1 is newer, so a check that survived
    // its dialog would have something to show.
    server.setAnswer(200, "1.1");
    server.hold();
    UpdateAddresses::setCurrent({server.url(), QStringLiteral("https://morvel.example/dl"), QString()});

    auto about = std::make_unique<AboutDialog>();
    about->show();
    QTest::mouseClick(about->findChild<QPushButton*>(QStringLiteral("checkButton")), Qt::LeftButton);
    QTRY_COMPARE(server.waiting(), 1);
    about.reset();

    BoxAnswerer boxes;
    server.release();
    // A box that must not appear cannot be waited for, so this allows 300 ms, about 15 polls of
    // the answerer.
    QTest::qWait(300);
    QCOMPARE(boxes.seen.size(), 0);
}

void TestAboutHelp::helpCloseLinkClosesTheWindow()
{
    HelpDialog help;
    UrlRecorder browser;
    auto* page = help.findChild<QTextBrowser*>(QStringLiteral("helpBrowser"));
    QVERIFY(page);
    QCOMPARE(page->source(), QUrl(QStringLiteral("qrc:/lorvane/help.html")));
    bool clicked = false;
    QTimer::singleShot(0, &help, [&] { clicked = clickLink(page, QStringLiteral("lorvane:close")); });
    // If the link does nothing, this ends exec() with Rejected, so the test fails instead of
    // hanging.
    QTimer::singleShot(5000, &help, &QDialog::reject);
    QCOMPARE(help.exec(), int(QDialog::Accepted));
    QVERIFY(clicked);
    // UrlRecorder also handles the lorvane scheme, so an empty list shows the window dealt with
    // the link itself.
    QCOMPARE(browser.opened.size(), 0);
}

void TestAboutHelp::helpLinksToOtherSitesOpenOutside()
{
    HelpDialog help;
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    UrlRecorder browser;
    auto* page = help.findChild<QTextBrowser*>(QStringLiteral("helpBrowser"));
    const QString community = QStringLiteral("https://www.mobileread.com/forums/");
    QVERIFY(clickLink(page, community));
    QTRY_COMPARE(browser.opened, QList<QUrl>{QUrl(community)});
    QCOMPARE(page->source(), QUrl(QStringLiteral("qrc:/lorvane/help.html")));
    QVERIFY(page->toPlainText().contains(QStringLiteral("10. Troubleshooting")));
    QVERIFY(help.isVisible());
}

// Also with the dark theme, which shows the page through its dark colours.
void TestAboutHelp::helpInPageLinksStayInside_data()
{
    QTest::addColumn<int>("theme");
    QTest::newRow("light") << 1;
    QTest::newRow("dark") << 2;
}

void TestAboutHelp::helpInPageLinksStayInside()
{
    QFETCH(int, theme);
    applyTheme(theme);
    // A failing check returns from the function early; the guard puts the light theme back even
    // then.
    const auto restore = qScopeGuard([] { applyTheme(1); });
    HelpDialog help;
    help.show();
    QVERIFY(QTest::qWaitForWindowExposed(&help));
    UrlRecorder browser;
    auto* page = help.findChild<QTextBrowser*>(QStringLiteral("helpBrowser"));
    QCOMPARE(page->verticalScrollBar()->value(), 0);
    QVERIFY(clickLink(page, QStringLiteral("#trouble")));
    QTRY_VERIFY(page->verticalScrollBar()->value() > 0);
    // Only the file name is compared, because following the link may add "#trouble" to the source.
    QCOMPARE(page->source().fileName(), QStringLiteral("help.html"));
    QCOMPARE(browser.opened.size(), 0);
    // Comparing with theme == 2 checks both ways: the dark colour must be there in the dark row
    // and absent in the light one.
    QCOMPARE(page->toHtml().contains(QStringLiteral("#1e1e1e"), Qt::CaseInsensitive), theme == 2);
}

QTEST_MAIN(TestAboutHelp)
#include "test_about_help.moc"
