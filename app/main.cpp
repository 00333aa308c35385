#include <QApplication>
#include <QIcon>

#include "AllocatorTuning.h"
#include "AppSettings.h"
#include "LorvaneResources.h"
#include "MainWindow.h"
#include "Selftest.h"
#include "Theme.h"

int main(int argc, char* argv[])
{
    tuneAllocator();
    lorvane::registerResources();

    // Before any application object: the self-test needs no display and
    // reads no settings.
    if (selftestRequested(argc, argv))
        return runSelftest();

    QApplication app(argc, argv);
    // These two names decide the per-user folders the standard locations give.
    QApplication::setApplicationName(QStringLiteral("Morvel Lorvane"));
    QApplication::setOrganizationName(QStringLiteral("Morvel Software"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/lorvane/appicon.ico")));

    // Only the theme is taken from this copy; the window's store reads its own.
    applyTheme(loadSettings().themePreference);

    MainWindow window;
    window.show();
    return app.exec();
}
