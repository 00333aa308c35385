// The compiled-in resources: the icon file's four PNG images, the donation
// picture, and the help page with its sections, close link and dark variant.

#include <QFile>
#include <QIcon>
#include <QImageReader>
#include <QResource>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFrame>
#include <QtEndian>
#include <QtTest>

#include "HelpPage.h"
#include "LorvaneResources.h"

namespace {

// A path that cannot be opened gives an empty array, so callers check the size before reading at
// an offset.
QByteArray resourceBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Compared as a whole list, so a missing, added, renamed or moved section fails. The texts are as
// rendered, with a plain ampersand.
const QStringList SectionHeadings = {
    QStringLiteral("1. Getting started"),       QStringLiteral("2. Kobo setup (do this once)"),
    QStringLiteral("3. Browsing the library"),  QStringLiteral("4. Searching"),
    QStringLiteral("5. Book details"),          QStringLiteral("6. Reading on Kobo"),
    QStringLiteral("7. Settings reference"),    QStringLiteral("8. Menus & shortcuts"),
    QStringLiteral("9. Your data & passwords"), QStringLiteral("10. Troubleshooting"),
};

// Walks the blocks in document order; ordinary paragraphs have level 0 and are passed over.
QStringList headingsOfLevel(const QTextDocument& doc, int level)
{
    QStringList headings;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block.blockFormat().headingLevel() == level)
            headings << block.text().trimmed();
    }
    return headings;
}

// Finds the first block whose whole trimmed text matches. Without a match it returns an invalid
// block, which textColourOf turns into an invalid colour.
QTextBlock blockWithText(const QTextDocument& doc, const QString& text)
{
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (block.text().trimmed() == text)
            return block;
    }
    return QTextBlock();
}

// Looks at the first fragment only, so a block is judged by the colour its text starts with. A
// block without text has no fragment to ask.
QColor textColourOf(const QTextBlock& block)
{
    if (!block.isValid() || block.begin().atEnd())
        return QColor();
    return block.begin().fragment().charFormat().foreground().color();
}

// Qt's HTML import puts the body's background on the root frame.
QColor pageBackground(const QTextDocument& doc)
{
    return doc.rootFrame()->frameFormat().background().color();
}

} // namespace

class TestResources : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this once before the other slots, which all depend on the resources being
    // registered.
    void initTestCase() { lorvane::registerResources(); }

    void treeHoldsThreeUncompressedFiles()
    {
        for (const char* name : {"appicon.ico", "donatel.png", "help.html"}) {
            const QResource resource(QStringLiteral(":/lorvane/") + QLatin1String(name));
            QVERIFY2(resource.isValid(), name);
            QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        }
    }

    // The directory of the .ico names the four sizes and every entry is a
    // complete 32-bit RGBA PNG of that size.
    void iconFileHoldsFourPngImages()
    {
        const QByteArray ico = resourceBytes(QStringLiteral(":/lorvane/appicon.ico"));
        // Guards the reads at offsets 2 and 4 below, which would run past the end of an empty or
        // cut-off file.
        QVERIFY(ico.size() > 6);
        QCOMPARE(qFromLittleEndian<quint16>(ico.constData() + 2), quint16(1));
        const int count = qFromLittleEndian<quint16>(ico.constData() + 4);
        QCOMPARE(count, 4);

        const QByteArray pngSignature("\x89PNG\r\n\x1a\n", 8);
        QList<int> sizes;
        for (int i = 0; i < count; ++i) {
            // Entries of 16 bytes follow a 6-byte header, so the fourth one (i = 3) starts at byte
            // 54.
            const char* entry = ico.constData() + 6 + 16 * i;
            // One byte holds at most 255, so the format writes 256 as 0.
            const int width = quint8(entry[0]) == 0 ? 256 : quint8(entry[0]);
            const int height = quint8(entry[1]) == 0 ? 256 : quint8(entry[1]);
            QCOMPARE(qFromLittleEndian<quint16>(entry + 6), quint16(32));
            const quint32 length = qFromLittleEndian<quint32>(entry + 8);
            const quint32 offset = qFromLittleEndian<quint32>(entry + 12);
            // Widened to 64 bits because the sum of two 32-bit values could wrap round and pass.
            // The check comes before mid(), which would silently shorten a range that runs past
            // the end.
            QVERIFY(qint64(offset) + length <= ico.size());

            const QByteArray png = ico.mid(offset, length);
            QVERIFY(png.startsWith(pngSignature));
            // The image is decoded on its own, so its real size is compared with what the
            // directory claims.
            const QImage image = QImage::fromData(png, "PNG");
            QCOMPARE(image.size(), QSize(width, height));
            QVERIFY(image.hasAlphaChannel());
            sizes << width;
        }
        // Order counts here: the entries run from the smallest to the largest.
        QCOMPARE(sizes, QList<int>({16, 32, 48, 256}));
    }

    // Qt's own ICO reader, as the window icon uses it.
    void qtReadsEveryIconSize()
    {
        QImageReader reader(QStringLiteral(":/lorvane/appicon.ico"));
        QVERIFY2(reader.canRead(), qPrintable(reader.errorString()));
        QCOMPARE(reader.imageCount(), 4);
        QList<QSize> read;
        for (int i = 0; i < reader.imageCount(); ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            read << image.size();
        }
        const QList<QSize> expected = {{16, 16}, {32, 32}, {48, 48}, {256, 256}};
        // Looks for each size anywhere in the list, so the reader may return the images in any
        // order.
        for (const QSize& size : expected)
            QVERIFY2(read.contains(size), qPrintable(QStringLiteral("missing %1 px").arg(size.width())));

        const QIcon icon(QStringLiteral(":/lorvane/appicon.ico"));
        for (const QSize& size : expected)
            QVERIFY(icon.availableSizes().contains(size));

        // The tile has rounded corners: the large image is see-through there.
        QImage large = icon.pixmap(QSize(256, 256)).toImage();
        QCOMPARE(qAlpha(large.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(large.pixel(128, 128)), 255);
    }

    void donationPictureIsRgbaOfButtonSize()
    {
        // A picture that fails to load is a null image of size 0 x 0, so the size check catches
        // that too.
        const QImage picture(QStringLiteral(":/lorvane/donatel.png"));
        QCOMPARE(picture.size(), QSize(190, 20));
        QVERIFY(picture.hasAlphaChannel());
        QCOMPARE(qAlpha(picture.pixel(0, 0)), 0);
        // Pixel (189, 19) is the last one of a 190 x 20 picture, the corner opposite (0, 0); (95,
        // 10) lies in the middle.
        QCOMPARE(qAlpha(picture.pixel(189, 19)), 0);
        QCOMPARE(qAlpha(picture.pixel(95, 10)), 255);
    }

    void helpPageHasCloseLinkTitleAndTenSections()
    {
        const QString html = lorvane::helpHtml(false);
        QVERIFY(html.contains(QStringLiteral("<title>Morvel Lorvane Help</title>")));
        QVERIFY(html.contains(QStringLiteral("href=\"lorvane:close\">✕ Close</a>")));
        // This bars the character from the whole page, so help text that needs one, such as a mail
        // address, would fail here.
        QVERIFY2(!html.contains(QLatin1Char('@')), "an unfilled build setting or a media rule is left");

        QTextDocument doc;
        // Parsing the page checks what a reader sees, whatever the markup around it looks like.
        doc.setHtml(html);
        QCOMPARE(headingsOfLevel(doc, 1), QStringList{QStringLiteral("Morvel Lorvane Help")});
        QCOMPARE(headingsOfLevel(doc, 2), SectionHeadings);
        // The close link comes before everything else on the page.
        QCOMPARE(doc.begin().text().trimmed(), QStringLiteral("✕ Close"));
        QCOMPARE(doc.begin().begin().fragment().charFormat().anchorHref(), QStringLiteral("lorvane:close"));

        const QTextBlock donation = blockWithText(
            doc, QStringLiteral("Donations defray server costs and fund development. Please consider helping out."));
        QVERIFY(donation.isValid());
        // The alignment can carry vertical flags as well, so they are masked off before the
        // comparison.
        QCOMPARE(donation.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    }

    // The browser shows the page as stored (light, since Qt skips the media
    // rule); the dark text swaps in the dark colours and keeps the picture.
    void darkVariantRecoloursThePage()
    {
        QTextBrowser browser;
        browser.setSource(lorvane::helpPageUrl());
        // Both setSource and setHtml refill this same document, so the reference stays good and
        // shows the dark page later on.
        const QTextDocument& doc = *browser.document();
        QCOMPARE(headingsOfLevel(doc, 2), SectionHeadings);
        QCOMPARE(pageBackground(doc), QColor(QStringLiteral("#ffffff")));
        // Taken now, because loading the dark text replaces the blocks.
        const QColor lightText = textColourOf(blockWithText(doc, SectionHeadings.first()));

        const QString dark = lorvane::helpHtml(true);
        QVERIFY(dark != lorvane::helpHtml(false));
        browser.setHtml(dark);
        // The source must survive setHtml: the picture's relative name is resolved against it,
        // which the last check relies on.
        QCOMPARE(browser.source(), lorvane::helpPageUrl());
        QCOMPARE(headingsOfLevel(doc, 2), SectionHeadings);
        QCOMPARE(pageBackground(doc), QColor(QStringLiteral("#1e1e1e")));
        const QColor darkText = textColourOf(blockWithText(doc, SectionHeadings.first()));
        QCOMPARE(darkText, QColor(QStringLiteral("#e8e8e8")));
        QVERIFY(darkText != lightText);
        // The close link takes the page's text colour, not a separate link colour.
        QCOMPARE(textColourOf(blockWithText(doc, QStringLiteral("✕ Close"))), QColor(QStringLiteral("#e8e8e8")));

        const QVariant picture = doc.resource(QTextDocument::ImageResource, QUrl(QStringLiteral("donatel.png")));
        QVERIFY(picture.isValid());
    }
};

// Sets up the application object that the pixmaps and the text browser need.
QTEST_MAIN(TestResources)
#include "test_resources.moc"
