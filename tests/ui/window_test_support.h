#pragma once

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QList>
#include <QListView>
#include <QMenu>
#include <QNetworkProxy>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <functional>

#include "AppSettings.h"
#include "MainWindow.h"
#include "UpdateChecker.h"

// Shared by the main window tests: the settings file the window starts from,
// the window's widgets found by their object names, and its context menu.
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

inline QStringList actionTexts(const QList<QAction*>& actions)
{
    QStringList texts;
    for (const QAction* action : actions)
        texts << action->text();
    return texts;
}

inline QAction* actionNamed(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Polls for the next popup menu and hands it to `act`, once.
inline void whenPopup(QObject* owner, const std::function<void(QMenu*)>& act)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu || !menu->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        act(menu);
    });
    timer->start();
}

// Chooses an item the way a user does: the menu's exec() returns it.
inline void choose(QMenu* menu, const QString& text)
{
    menu->setActiveAction(actionNamed(menu, text));
    QTest::keyClick(menu, Qt::Key_Return);
}

// A right click as the platform delivers it: a context menu event on the
// view's viewport. Returns once the window's menu, if any, has closed.
inline void contextMenuAt(QAbstractItemView* view, const QPoint& pos)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, view->viewport()->mapToGlobal(pos));
    QApplication::sendEvent(view->viewport(), &event);
}

inline QPoint centreOfRow(QAbstractItemView* view, int row)
{
    return view->visualRect(view->model()->index(row, 0)).center();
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
