/*
 * Puts one look on the whole application through process-wide Qt state, the style and the palette.
 * The preference is first resolved to light or dark, asking the platform where it is 0, and then
 * either the fixed dark colours or the style's own standard palette is set. The palette from
 * before the first change is kept, so the platform can still be judged by its colours after a
 * theme has replaced them.
 */
#include "Theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleHints>

namespace {

// The palette the platform gave the application before any theme was
// applied; it tells the platform's scheme on Qt versions without one.
const QPalette& platformPalette()
{
    // Filled on the first call only, so later calls give the same copy even after setPalette has
    // run.
    static const QPalette palette = QGuiApplication::palette();
    return palette;
}

QPalette darkPalette()
{
    const QColor white(255, 255, 255);
    const QColor blue(42, 130, 218);
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(30, 30, 30));
    palette.setColor(QPalette::WindowText, white);
    palette.setColor(QPalette::Base, QColor(18, 18, 18));
    palette.setColor(QPalette::AlternateBase, QColor(30, 30, 30));
    palette.setColor(QPalette::Text, white);
    palette.setColor(QPalette::Button, QColor(45, 45, 45));
    palette.setColor(QPalette::ButtonText, white);
    palette.setColor(QPalette::BrightText, QColor(255, 0, 0));
    palette.setColor(QPalette::Link, blue);
    palette.setColor(QPalette::Highlight, blue);
    palette.setColor(QPalette::HighlightedText, white);
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    palette.setColor(QPalette::Accent, blue);
#endif
    return palette;
}

} // namespace

bool platformPrefersDark()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    const Qt::ColorScheme scheme = QGuiApplication::styleHints()->colorScheme();
    if (scheme != Qt::ColorScheme::Unknown)
        return scheme == Qt::ColorScheme::Dark;
#endif
    const QPalette& palette = platformPalette();
    // Text lighter than its background means dark: white on (30, 30, 30) compares 255 with 30 and
    // gives true.
    return palette.color(QPalette::WindowText).lightness() > palette.color(QPalette::Window).lightness();
}

void applyTheme(int preference)
{
    platformPalette(); // captured before this call changes anything

    // The style goes first, as the light branch below takes its palette from the style then in
    // force.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    const int resolved = preference == 0 ? (platformPrefersDark() ? 2 : 1) : preference;
    if (resolved == 2)
        QApplication::setPalette(darkPalette());
    else
        QApplication::setPalette(QApplication::style()->standardPalette());
}
