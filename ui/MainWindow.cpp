#include "MainWindow.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "AppSettings.h"
#include "BookModel.h"
#include "ListDelegate.h"
#include "TileDelegate.h"

using Mode = LorvaneStore::Mode;
using Sort = LorvaneStore::Sort;

namespace {

const QString LibraryText = QStringLiteral("Library");
const QString BackText = QStringLiteral("‹ Back");

// The sort picker's texts; the dashes are en dashes.
const QString SortAuthor = QStringLiteral("Author");
const QString SortAtoZ = QStringLiteral("A–Z");
const QString SortZtoA = QStringLiteral("Z–A");
const QString SortNewest = QStringLiteral("Newest");
const QString SortOldest = QStringLiteral("Oldest");

constexpr int GridSpacing = 12;
constexpr int ViewMinimumHeight = 612;
const QSize ListIconSize(54, 60);

QStringList sortItemsFor(Mode mode)
{
    switch (mode) {
    case Mode::Books:
        return {SortAuthor, SortAtoZ, SortZtoA, SortNewest, SortOldest};
    case Mode::Series:
        return {SortAuthor, SortAtoZ, SortZtoA};
    case Mode::Authors:
    case Mode::Tags:
        break;
    }
    return {SortAtoZ, SortZtoA};
}

Sort sortOfText(const QString& text)
{
    if (text == SortAtoZ)
        return Sort::AtoZ;
    if (text == SortZtoA)
        return Sort::ZtoA;
    if (text == SortNewest)
        return Sort::Newest;
    if (text == SortOldest)
        return Sort::Oldest;
    return Sort::ByAuthor;
}

// The picker item that stands for a saved sort value in a mode whose picker
// may not offer that value.
QString sortTextFor(Mode mode, int sort)
{
    switch (mode) {
    case Mode::Books: {
        const QStringList items = sortItemsFor(Mode::Books);
        return items.value(sort, SortAuthor);
    }
    case Mode::Series: {
        const QStringList items = sortItemsFor(Mode::Series);
        return items.value(sort, SortAuthor);
    }
    case Mode::Authors:
    case Mode::Tags:
        break;
    }
    return sort == static_cast<int>(Sort::ZtoA) ? SortZtoA : SortAtoZ;
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Morvel Lorvane"));

    // Four tiles side by side and room for the scroll bar; only the height
    // can change.
    const int width = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + ContentWidth;
    resize(width, InitialHeight);
    setFixedWidth(width);

    buildMenus();
    buildToolBar();
    buildViews();

    countsLabel = new QLabel(this);
    countsLabel->setObjectName(QStringLiteral("countsLabel"));
    countsLabel->setContentsMargins(12, 4, 12, 4);
    countsLabel->setWordWrap(false);
    statusBar()->addPermanentWidget(countsLabel, 1);

    setMinimumHeight(minimumSizeHint().height());

    connect(&store, &LorvaneStore::countsChanged, this, &MainWindow::onCounts);
    connect(&store, &LorvaneStore::statusChanged, this, &MainWindow::onStatus);
    connect(&store, &LorvaneStore::loadingChanged, this, &MainWindow::onLoading);

    restoreViewState();
    store.reload(false);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* newWindowAction = file->addAction(QStringLiteral("&New Window"));
    newWindowAction->setShortcut(QKeySequence::New);
    connect(newWindowAction, &QAction::triggered, this, [this] { newWindow(); });
    connect(file->addAction(QStringLiteral("&Open Data Folder")), &QAction::triggered, this,
            &MainWindow::onOpenDataFolder);
    file->addSeparator();
    connect(file->addAction(QStringLiteral("E&xit")), &QAction::triggered, qApp, &QCoreApplication::quit);
}

void MainWindow::buildToolBar()
{
    QToolBar* bar = addToolBar(QStringLiteral("Main"));
    bar->setObjectName(QStringLiteral("mainToolBar"));
    bar->setMovable(false);

    connect(bar->addAction(QStringLiteral("Reload")), &QAction::triggered, this, &MainWindow::onReload);
    bar->addSeparator();

    browseCombo = new QComboBox(bar);
    browseCombo->setObjectName(QStringLiteral("browseCombo"));
    // Item index = browse mode.
    browseCombo->addItems(
        {QStringLiteral("Books"), QStringLiteral("Author"), QStringLiteral("Series"), QStringLiteral("Tags")});
    browseCombo->setToolTip(QStringLiteral("Browse: Books, Author, Series, or Tags"));
    connect(browseCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onBrowseChanged);
    bar->addWidget(browseCombo);

    sortCombo = new QComboBox(bar);
    sortCombo->setObjectName(QStringLiteral("sortCombo"));
    sortCombo->setToolTip(QStringLiteral("Sort order"));
    connect(sortCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onSortChanged);
    bar->addWidget(sortCombo);
    bar->addSeparator();

    // Two toggles, not a button group: onViewMode keeps exactly one checked.
    gridButton = new QPushButton(QStringLiteral("Grid"), bar);
    gridButton->setObjectName(QStringLiteral("gridButton"));
    gridButton->setCheckable(true);
    gridButton->setChecked(true);
    connect(gridButton, &QPushButton::clicked, this, [this] { onViewMode(true); });
    bar->addWidget(gridButton);

    listButton = new QPushButton(QStringLiteral("List"), bar);
    listButton->setObjectName(QStringLiteral("listButton"));
    listButton->setCheckable(true);
    connect(listButton, &QPushButton::clicked, this, [this] { onViewMode(false); });
    bar->addWidget(listButton);

    backButton = new QPushButton(LibraryText, bar);
    backButton->setObjectName(QStringLiteral("backButton"));
    backButton->setStyleSheet(QStringLiteral("font-weight: bold"));
    connect(backButton, &QPushButton::clicked, this, &MainWindow::onLibraryBack);
    // A tool bar shows and hides its widgets through their actions.
    backAction = bar->addWidget(backButton);
    backAction->setVisible(false);
}

void MainWindow::buildViews()
{
    stack = new QStackedWidget(this);
    stack->setObjectName(QStringLiteral("stack"));
    stack->setMinimumHeight(ViewMinimumHeight);

    gridView = new QListView(stack);
    gridView->setObjectName(QStringLiteral("gridView"));
    gridView->setViewMode(QListView::IconMode);
    gridView->setResizeMode(QListView::Adjust);
    gridView->setMovement(QListView::Static);
    gridView->setSpacing(GridSpacing);
    gridView->setGridSize(QSize(TileDelegate::TileWidth, TileDelegate::TileHeight));
    gridView->setMinimumHeight(ViewMinimumHeight);
    gridView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    gridView->setUniformItemSizes(true);
    gridView->setModel(store.model());
    gridView->setItemDelegate(new TileDelegate(this));
    // Tracking the mouse gives the tiles their hover highlight.
    gridView->setMouseTracking(true);
    gridView->viewport()->setCursor(Qt::PointingHandCursor);
    gridView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(gridView, &QListView::activated, this, &MainWindow::onTileActivated);

    listView = new QListView(stack);
    listView->setObjectName(QStringLiteral("listView"));
    listView->setModel(store.model());
    listView->setUniformItemSizes(true);
    listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listView->setIconSize(ListIconSize);
    listView->setItemDelegate(new ListDelegate(this));
    listView->viewport()->setCursor(Qt::PointingHandCursor);
    listView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(listView, &QListView::activated, this, &MainWindow::onTileActivated);

    emptyPage = buildEmptyPage();
    loadingPage = buildLoadingPage();

    stack->insertWidget(GridPage, gridView);
    stack->insertWidget(ListPage, listView);
    stack->insertWidget(EmptyPage, emptyPage);
    stack->insertWidget(LoadingPage, loadingPage);
    setCentralWidget(stack);
}

QWidget* MainWindow::buildEmptyPage()
{
    auto* page = new QWidget(stack);
    page->setObjectName(QStringLiteral("emptyPage"));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    auto* title = new QLabel(QStringLiteral("No books"), page);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    auto* hint = new QLabel(QStringLiteral("Set the SMB server and Calibre path in Settings → SMB"), page);
    hint->setAlignment(Qt::AlignCenter);
    layout->addWidget(hint);
    layout->addStretch();
    return page;
}

QWidget* MainWindow::buildLoadingPage()
{
    auto* page = new QWidget(stack);
    page->setObjectName(QStringLiteral("loadingPage"));
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    auto* busy = new QProgressBar(page);
    busy->setRange(0, 0);
    busy->setFixedWidth(200);
    layout->addWidget(busy, 0, Qt::AlignCenter);
    auto* label = new QLabel(QStringLiteral("Loading…"), page);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    layout->addStretch();
    return page;
}

// --- Slots ------------------------------------------------------------------

void MainWindow::onReload()
{
    backAction->setVisible(false);
    deviceMessageShown = false;
    store.reload(true);
}

void MainWindow::onBrowseChanged(int i)
{
    deviceMessageShown = false;
    // Also returns the sort to "by author" and loads the new root.
    store.setMode(static_cast<Mode>(i));
    fillSortCombo();
    store.saveViewState(viewModeText());
}

void MainWindow::onSortChanged(int i)
{
    store.setSort(sortOfText(sortCombo->itemText(i)));
    store.saveViewState(viewModeText());
}

void MainWindow::onViewMode(bool grid)
{
    gridButton->setChecked(grid);
    listButton->setChecked(!grid);
    stack->setCurrentWidget(grid ? static_cast<QWidget*>(gridView) : listView);
    store.saveViewState(viewModeText());
}

void MainWindow::onLibraryBack()
{
    backAction->setVisible(false);
    backButton->setText(LibraryText);
    deviceMessageShown = false;
    // Leaves a drill or a search.
    store.reload(false);
}

void MainWindow::onTileActivated(const QModelIndex& idx)
{
    if (!idx.isValid())
        return;
    const Mode mode = store.mode();
    const int row = idx.row();
    const qint64 id = store.model()->idAt(row);
    const QString title = idx.data(BookModel::TitleRole).toString();

    if (store.showingBooks()) {
        showDetails(row);
        return;
    }
    backButton->setText(BackText);
    backAction->setVisible(true);
    switch (mode) {
    case Mode::Authors:
        store.drillAuthor(id, title);
        break;
    case Mode::Series:
        store.drillSeries(id, title);
        break;
    case Mode::Tags:
        store.drillTag(title);
        break;
    case Mode::Books:
        break;
    }
}

void MainWindow::onCounts(const QString& text)
{
    if (deviceMessageShown)
        return;
    showInStatusBar(text, QStringLiteral("gray"));
}

void MainWindow::onStatus(const QString& text, bool kobo, bool ok)
{
    // The status bar holds one line.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (kobo) {
        deviceMessageShown = !line.isEmpty();
        showInStatusBar(line, ok ? QStringLiteral("green") : QStringLiteral("orange"));
        return;
    }
    if (!deviceMessageShown)
        showInStatusBar(line, QStringLiteral("gray"));
}

void MainWindow::onLoading(bool loading)
{
    if (loading) {
        stack->setCurrentWidget(loadingPage);
        return;
    }
    if (store.model()->rowCount() == 0)
        stack->setCurrentWidget(emptyPage);
    else
        stack->setCurrentWidget(gridButton->isChecked() ? static_cast<QWidget*>(gridView) : listView);
}

void MainWindow::onOpenDataFolder()
{
    const QString folder = QFileInfo(settingsFilePath()).absolutePath();
    QDir().mkpath(folder);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        QMessageBox::warning(this, QStringLiteral("Data Folder"), QStringLiteral("Could not open:\n") + folder);
}

// --- Helpers ----------------------------------------------------------------

void MainWindow::newWindow()
{
    // A second, independent process; a failed start is not reported.
    QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
}

void MainWindow::showDetails(int row)
{
    currentBook = store.model()->bookAt(row);
    currentRow = row;
    detailPending = true;
    store.requestDetail(currentBook.id);
}

void MainWindow::fillSortCombo()
{
    const QSignalBlocker blocker(sortCombo);
    sortCombo->clear();
    sortCombo->addItems(sortItemsFor(store.mode()));
    sortCombo->setCurrentIndex(0);
}

void MainWindow::restoreViewState()
{
    const AppSettings settings = store.settings();
    const int mode = qBound(0, settings.browseMode, 3);
    const int sort = qBound(0, settings.sortOrder, 4);
    store.presetModeSort(static_cast<Mode>(mode), static_cast<Sort>(sort));

    {
        const QSignalBlocker blocker(browseCombo);
        browseCombo->setCurrentIndex(mode);
    }
    fillSortCombo();
    {
        const QSignalBlocker blocker(sortCombo);
        const int item =
            sortCombo->findText(sortTextFor(static_cast<Mode>(mode), sort), Qt::MatchExactly | Qt::MatchCaseSensitive);
        sortCombo->setCurrentIndex(item >= 0 ? item : 0);
    }
    // Saves the view state, so the settings file is written at every start.
    onViewMode(settings.viewMode != QLatin1String("list"));
}

QString MainWindow::viewModeText() const
{
    return gridButton->isChecked() ? QStringLiteral("grid") : QStringLiteral("list");
}

void MainWindow::showInStatusBar(const QString& text, const QString& colour)
{
    countsLabel->setStyleSheet(QStringLiteral("color: %1").arg(colour));
    countsLabel->setText(text);
}

// The window's meta-object code is compiled here rather than with the other
// classes of this library, so code that links only a delegate does not pull
// in the window, its store and the core behind it.
#include "moc_MainWindow.cpp"
