#pragma once

#include <QJsonObject>
#include <QMainWindow>
#include <QModelIndex>
#include <QPoint>
#include <QString>

#include "LorvaneStore.h"
#include "ResultRecords.h"
#include "UpdateChecker.h"

class QAction;
class QComboBox;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class QWidget;

// The program's one top-level window: the library as a grid of cover tiles
// or as a list, the browse and sort pickers, the back button, and the counts
// and device messages in the status bar. Every browsing action is a call on
// the store it owns; what the store reports comes back through its signals.
// It opens the other windows (settings, search, details, help, about), shows
// a failed load, and answers the store's device questions.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    // Pages of the central stack, in the order they are added.
    enum Page { GridPage = 0, ListPage = 1, EmptyPage = 2, LoadingPage = 3 };

    // The width of the cover grid: four tiles with their spacing. The
    // window adds one scroll bar's width and keeps exactly that width.
    static constexpr int ContentWidth = 844;
    static constexpr int InitialHeight = 818;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

private slots:
    void onSearch();
    void onReload();
    void onSettings();
    void onBrowseChanged(int i);
    void onSortChanged(int i);
    void onViewMode(bool grid);
    void onLibraryBack();
    void onTileActivated(const QModelIndex& idx);
    void onCounts(const QString& text);
    void onStatus(const QString& text, bool kobo, bool ok);
    void onLoading(bool loading);
    void onDbError(const QString& message);
    void onKoboOutcome(const QJsonObject& outcome);
    void onHandoffOffer(const QString& ip);
    void onDetailReady(const DetailItem& detail);
    void onHelp();
    void onAbout();
    void onChangelog();
    void onOpenDataFolder();
    void showContextMenu(const QPoint& pos);

private:
    void buildMenus();
    void buildToolBar();
    void buildViews();
    QWidget* buildEmptyPage();
    QWidget* buildLoadingPage();

    void newWindow();
    void showDetails(int row);
    void fillSortCombo();
    void restoreViewState();
    QString viewModeText() const;
    void showInStatusBar(const QString& text, const QString& colour);

    // Declared first: built before every widget, gone after them.
    LorvaneStore store;
    UpdateChecker checker;

    QComboBox* browseCombo = nullptr;
    QComboBox* sortCombo = nullptr;
    QPushButton* backButton = nullptr;
    // The tool bar's handle of backButton, which shows and hides it.
    QAction* backAction = nullptr;
    QListView* gridView = nullptr;
    QListView* listView = nullptr;
    QStackedWidget* stack = nullptr;
    QWidget* emptyPage = nullptr;
    QWidget* loadingPage = nullptr;
    QLabel* countsLabel = nullptr;
    QPushButton* gridButton = nullptr;
    QPushButton* listButton = nullptr;

    BookItem currentBook;
    int currentRow = -1;
    bool detailPending = false;
    // A device message in the status bar that counts and plain notices
    // must not replace.
    bool deviceMessageShown = false;
};
