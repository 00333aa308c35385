/*
 * Checks applyTheme by passing it preference numbers and reading back the style name and palette
 * of the running QApplication. Preference 2 must give one fixed dark palette, 0 must follow
 * platformPrefersDark(), and the other numbers tried must give the style's standard palette. Style
 * and palette belong to the whole application, so what one test applies is still in force when the
 * next starts.
 */
#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QTest>

#include "Theme.h"

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void darkPaletteWhateverThePlatform();
    void otherPreferencesGiveStandardPalette();
    void systemFollowsPlatformScheme();
};

namespace {

// Disabled must carry the same colours as Active and Inactive: one greyed-out disabled text colour
// is enough to make this false.
bool isDarkPalette(const QPalette& p)
{
    const QColor white(255, 255, 255);
    const QColor blue(42, 130, 218);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        if (p.color(group, QPalette::Window) != QColor(30, 30, 30) || p.color(group, QPalette::WindowText) != white
            || p.color(group, QPalette::Base) != QColor(18, 18, 18)
            || p.color(group, QPalette::AlternateBase) != QColor(30, 30, 30) || p.color(group, QPalette::Text) != white
            || p.color(group, QPalette::Button) != QColor(45, 45, 45) || p.color(group, QPalette::ButtonText) != white
            || p.color(group, QPalette::BrightText) != QColor(255, 0, 0) || p.color(group, QPalette::Link) != blue
            || p.color(group, QPalette::Highlight) != blue || p.color(group, QPalette::HighlightedText) != white
            || p.color(group, QPalette::PlaceholderText) != QColor(150, 150, 150))
            return false;
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
        // The Accent role exists only from Qt 6.6 on, so older versions could not compile this
        // comparison.
        if (p.color(group, QPalette::Accent) != blue)
            return false;
#endif
    }
    return true;
}

QString styleName()
{
    return QApplication::style()->name();
}

} // namespace

void TestTheme::darkPaletteWhateverThePlatform()
{
    applyTheme(2);
    QCOMPARE(styleName(), QStringLiteral("fusion"));
    QVERIFY(isDarkPalette(QApplication::palette()));
}

void TestTheme::otherPreferencesGiveStandardPalette()
{
    for (int preference : {1, 3, -1, 5}) {
        // Going dark first means a preference that changed nothing would leave the dark palette
        // and fail below.
        applyTheme(2);
        applyTheme(preference);
        QCOMPARE(styleName(), QStringLiteral("fusion"));
        QVERIFY(!isDarkPalette(QApplication::palette()));
        QCOMPARE(QApplication::palette().color(QPalette::Window),
                 QApplication::style()->standardPalette().color(QPalette::Window));
        QCOMPARE(QApplication::palette().color(QPalette::Text),
                 QApplication::style()->standardPalette().color(QPalette::Text));
    }
}

void TestTheme::systemFollowsPlatformScheme()
{
    // The platform's scheme was captured before the first theme changed the
    // palette, so applying themes does not change what "System" means.
    const bool dark = platformPrefersDark();
    applyTheme(2);
    QCOMPARE(platformPrefersDark(), dark);
    // The dark palette from the step before is still set, so on a light platform this call has to
    // undo it.
    applyTheme(0);
    QCOMPARE(isDarkPalette(QApplication::palette()), dark);
    // The offscreen platform has a light palette.
    QVERIFY(!dark);
}

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
