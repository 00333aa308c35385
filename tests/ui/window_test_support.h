#pragma once

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QNetworkProxy>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QTest>
#include <QToolBar>

#include "AppSettings.h"
#include "MainWindow.h"
#include "UpdateChecker.h"

// Shared by the main window tests: the settings file the window starts from,
// and the window's widgets found by their object names.
namespace windowtest {

// Writes settings.json where the window's store will read it (APPDATA is the
// test's private folder). An empty object leaves the library unconfigured.
inline void writeSettings(const QJsonObject& root)
{
    const QString path = settingsFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(root).toJson());
}

// The window checks for updates as it opens: in tests the check goes to a
// closed port on this machine, never through a proxy from the environment,
// and fails quietly.
inline void keepUpdateCheckLocal()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    UpdateAddresses::setCurrent({QStringLiteral("http://127.0.0.1:1/version.txt"),
                                 QStringLiteral("http://127.0.0.1:1/download"),
                                 QStringLiteral("http://127.0.0.1:1/changelog.txt")});
}

inline QJsonObject readSettings()
{
    QFile file(settingsFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

inline QStringList itemsOf(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

struct Parts {
    explicit Parts(MainWindow& w)
        : window(w)
        , browse(w.findChild<QComboBox*>(QStringLiteral("browseCombo")))
        , sort(w.findChild<QComboBox*>(QStringLiteral("sortCombo")))
        , back(w.findChild<QPushButton*>(QStringLiteral("backButton")))
        , grid(w.findChild<QPushButton*>(QStringLiteral("gridButton")))
        , list(w.findChild<QPushButton*>(QStringLiteral("listButton")))
        , gridView(w.findChild<QListView*>(QStringLiteral("gridView")))
        , listView(w.findChild<QListView*>(QStringLiteral("listView")))
        , stack(w.findChild<QStackedWidget*>(QStringLiteral("stack")))
        , counts(w.findChild<QLabel*>(QStringLiteral("countsLabel")))
        , toolBar(w.findChild<QToolBar*>(QStringLiteral("mainToolBar")))
    {
    }

    bool allFound() const
    {
        return browse && sort && back && grid && list && gridView && listView && stack && counts && toolBar;
    }

    QString page() const { return stack->currentWidget()->objectName(); }
    bool backShown() const { return back->isVisibleTo(&window); }
    int rows() const { return gridView->model()->rowCount(); }
    QString titleAt(int row) const { return gridView->model()->index(row, 0).data(Qt::DisplayRole).toString(); }

    QAction* toolAction(const QString& text) const
    {
        for (QAction* action : toolBar->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // Activates a row the way a user does: a double click on its item.
    void activate(QAbstractItemView* view, int row) const
    {
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        // A widget double click in QtTest is the second click alone.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    }

    MainWindow& window;
    QComboBox* browse;
    QComboBox* sort;
    QPushButton* back;
    QPushButton* grid;
    QPushButton* list;
    QListView* gridView;
    QListView* listView;
    QStackedWidget* stack;
    QLabel* counts;
    QToolBar* toolBar;
};

} // namespace windowtest
