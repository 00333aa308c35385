/*
 * Runs the main window: menus, tool bar, a stack of grid, list, empty and loading pages, and the
 * dialogs, all around one store that loads the rows and passes requests to the Kobo. What the user
 * does goes to the store as calls; its answers come back as signals that pick the page, fill the
 * status bar or open a dialog. Grid and list show the same model. currentBook, currentRow and
 * detailPending carry a request for details over to its answer, and deviceMessageShown keeps a
 * device message from being overwritten by counts.
 */
#include "MainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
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

#include "AboutDialog.h"
#include "AppSettings.h"
#include "BookInfoDialog.h"
#include "BookModel.h"
#include "HelpDialog.h"
#include "ListDelegate.h"
#include "SearchDialog.h"
#include "SettingsDialog.h"
#include "Theme.h"
#include "TileDelegate.h"

using Mode = LorvaneStore::Mode;
using Sort = LorvaneStore::Sort;
using RowKind = LorvaneStore::RowKind;

namespace {

// Both are texts of the one back button: entering a group sets BackText, going back sets
// LibraryText, and a search leaves whichever is there.
const QString LibraryText = QStringLiteral("Library");
const QString BackText = QStringLiteral("‹ Back");

// The sort picker's texts; the dashes are en dashes.
const QString SortAuthor = QStringLiteral("Author");
// These texts double as keys. sortOfText compares them whole, so a plain hyphen in place of the
// dash would match nothing and give the sort by author.
const QString SortAtoZ = QStringLiteral("A–Z");
const QString SortZtoA = QStringLiteral("Z–A");
const QString SortNewest = QStringLiteral("Newest");
const QString SortOldest = QStringLiteral("Oldest");

constexpr int GridSpacing = 12;
constexpr int ViewMinimumHeight = 612;
const QSize ListIconSize(54, 60);

// The order matters: sortTextFor uses a saved sort number as an index into the Books and Series
// lists, so these must follow the order of the Sort values.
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
    // Also the result for an empty text, which the picker gives when it has no current item.
    return Sort::ByAuthor;
}

// The picker item that stands for a saved sort value in a mode whose picker
// may not offer that value.
QString sortTextFor(Mode mode, int sort)
{
    // For Books, 3 gives "Newest". For Series the list ends after three items, so 3 falls back to
    // "Author".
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
    // These modes offer only the two name orders, so any saved sort other than ZtoA, Newest for
    // example, shows as "A–Z".
    return sort == static_cast<int>(Sort::ZtoA) ? SortZtoA : SortAtoZ;
}

// The question of the offer to send a missing book, with its size when the
// device call knew it.
QString syncQuestion(const QJsonObject& outcome)
{
    const QJsonValue sizeValue = outcome.value(QLatin1String("size_bytes"));
    // A size that is absent or not a number becomes -1 and leads to the "size unknown" question,
    // while 0 counts as a known size.
    const double size = sizeValue.isDouble() ? sizeValue.toDouble() : -1;
    if (size < 0)
        return QStringLiteral("Sync this book to Kobo via WiFi? (size unknown)");
    constexpr double MiB = 1048576;
    // 1,572,864 bytes give "1.5 MB". Exactly 1,048,576 is not above the limit and gives "1024 KB",
    // and 500 bytes, which would round down to 0, are raised to "1 KB".
    const QString sizeText = size > MiB ? QStringLiteral("%1 MB").arg(size / MiB, 0, 'f', 1)
                                        : QStringLiteral("%1 KB").arg(qMax<qint64>(1, qint64(size / 1024)));
    return QStringLiteral("Sync this %1 book to Kobo via WiFi?").arg(sizeText);
}

// Runs a message box whose text comes from outside (the core, the device)
// and is shown as it stands, never as rich text. Returns the button pressed,
// or NoButton when the box went away with its parent.
QMessageBox::StandardButton askPlain(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons)
{
    // exec() runs its own event loop, in which the parent may be destroyed and take the box along.
    // The guarded pointer is then null and the delete below does nothing, where a plain pointer
    // would be deleted twice.
    QPointer<QMessageBox> box = new QMessageBox(icon, title, text, buttons, parent);
    box->setTextFormat(Qt::PlainText);
    box->setDefaultButton(QMessageBox::NoButton);
    const int answer = box->exec();
    delete box.data();
    return static_cast<QMessageBox::StandardButton>(answer);
}

} // namespace

// The order of the steps counts. The widgets must exist before the store's signals are connected,
// because the slots use them, and the connections must stand before the first load, or its
// messages would be lost.
MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Morvel Lorvane"));

    // Four tiles side by side and room for the scroll bar; only the height
    // can change.
    const int width = style()->pixelMetric(QStyle::PM_ScrollBarExtent) + ContentWidth;
    resize(width, InitialHeight);
    // Fixing the width after the resize leaves only the height for the user to change.
    setFixedWidth(width);

    buildMenus();
    buildToolBar();
    buildViews();

    countsLabel = new QLabel(this);
    countsLabel->setObjectName(QStringLiteral("countsLabel"));
    countsLabel->setContentsMargins(12, 4, 12, 4);
    countsLabel->setWordWrap(false);
    // Shows book titles and device answers: never read as rich text.
    countsLabel->setTextFormat(Qt::PlainText);
    statusBar()->addPermanentWidget(countsLabel, 1);

    // Taken only now, because the hint counts the menu bar, the tool bar, the pages and the status
    // bar, which must all be in place.
    setMinimumHeight(minimumSizeHint().height());

    connect(&store, &LorvaneStore::countsChanged, this, &MainWindow::onCounts);
    connect(&store, &LorvaneStore::statusChanged, this, &MainWindow::onStatus);
    connect(&store, &LorvaneStore::loadingChanged, this, &MainWindow::onLoading);
    connect(&store, &LorvaneStore::dbError, this, &MainWindow::onDbError);
    connect(&store, &LorvaneStore::koboOutcome, this, &MainWindow::onKoboOutcome);
    connect(&store, &LorvaneStore::handoffOffer, this, &MainWindow::onHandoffOffer);
    connect(&store, &LorvaneStore::detailReady, this, &MainWindow::onDetailReady);

    // Comes before the first load, so that it already runs with the saved mode and sort.
    restoreViewState();
    store.reload(false);
    if (store.settings().checkForUpdates)
        checker.check(this, true);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* newWindowAction = file->addAction(QStringLiteral("&New Window"));
    newWindowAction->setShortcut(QKeySequence::New);
    connect(newWindowAction, &QAction::triggered, this, [this] { newWindow(); });
    connect(file->addAction(QStringLiteral("&Settings…")), &QAction::triggered, this, &MainWindow::onSettings);
    connect(file->addAction(QStringLiteral("&Open Data Folder")), &QAction::triggered, this,
            &MainWindow::onOpenDataFolder);
    file->addSeparator();
    // Ends this process only; windows opened with "New Window" are processes of their own and stay
    // open.
    connect(file->addAction(QStringLiteral("E&xit")), &QAction::triggered, qApp, &QCoreApplication::quit);

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("helpMenu"));
    connect(help->addAction(QStringLiteral("Morvel Lorvane &Help")), &QAction::triggered, this, &MainWindow::onHelp);
    connect(help->addAction(QStringLiteral("View &Changelog")), &QAction::triggered, this, &MainWindow::onChangelog);
    help->addSeparator();
    connect(help->addAction(QStringLiteral("&About Morvel Lorvane")), &QAction::triggered, this, &MainWindow::onAbout);
}

void MainWindow::buildToolBar()
{
    QToolBar* bar = addToolBar(QStringLiteral("Main"));
    bar->setObjectName(QStringLiteral("mainToolBar"));
    bar->setMovable(false);

    QAction* search = bar->addAction(QStringLiteral("🔍"));
    search->setToolTip(QStringLiteral("Search Books"));
    connect(search, &QAction::triggered, this, &MainWindow::onSearch);
    connect(bar->addAction(QStringLiteral("Reload")), &QAction::triggered, this, &MainWindow::onReload);
    connect(bar->addAction(QStringLiteral("Settings")), &QAction::triggered, this, &MainWindow::onSettings);
    bar->addSeparator();

    browseCombo = new QComboBox(bar);
    browseCombo->setObjectName(QStringLiteral("browseCombo"));
    // Item index = browse mode.
    browseCombo->addItems(
        {QStringLiteral("Books"), QStringLiteral("Author"), QStringLiteral("Series"), QStringLiteral("Tags")});
    browseCombo->setToolTip(QStringLiteral("Browse: Books, Author, Series, or Tags"));
    // Connected after the items are in. Adding the first item moves the index from -1 to 0, and
    // onBrowseChanged would then run before the sort picker it refills has been made.
    connect(browseCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onBrowseChanged);
    bar->addWidget(browseCombo);

    sortCombo = new QComboBox(bar);
    sortCombo->setObjectName(QStringLiteral("sortCombo"));
    sortCombo->setToolTip(QStringLiteral("Sort order"));
    // The picker is still empty here. The code that fills it or sets its item blocks its signals,
    // so onSortChanged hears only of the user's choices.
    connect(sortCombo, &QComboBox::currentIndexChanged, this, &MainWindow::onSortChanged);
    bar->addWidget(sortCombo);
    bar->addSeparator();

    // Two toggles, not a button group: onViewMode keeps exactly one checked.
    gridButton = new QPushButton(QStringLiteral("Grid"), bar);
    gridButton->setObjectName(QStringLiteral("gridButton"));
    gridButton->setCheckable(true);
    gridButton->setChecked(true);
    // clicked comes from a press and not from setChecked, so onViewMode can set both buttons
    // without being called again.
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
    // Hidden until there is something to go back from: a group that was entered or a search.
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
    // Lets the view measure one tile and use that size for the rest, so the delegate must give
    // every tile the same size.
    gridView->setUniformItemSizes(true);
    // The list below gets the same model, so a row number means the same book or group in either
    // view.
    gridView->setModel(store.model());
    gridView->setItemDelegate(new TileDelegate(this));
    // Tracking the mouse gives the tiles their hover highlight.
    gridView->setMouseTracking(true);
    gridView->viewport()->setCursor(Qt::PointingHandCursor);
    gridView->setContextMenuPolicy(Qt::CustomContextMenu);
    // activated also covers the Enter key, so a tile can be opened from the keyboard too.
    connect(gridView, &QListView::activated, this, &MainWindow::onTileActivated);
    connect(gridView, &QListView::customContextMenuRequested, this, &MainWindow::showContextMenu);

    listView = new QListView(stack);
    listView->setObjectName(QStringLiteral("listView"));
    listView->setModel(store.model());
    // Holds because ListDelegate gives every row the same fixed height.
    listView->setUniformItemSizes(true);
    listView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listView->setIconSize(ListIconSize);
    listView->setItemDelegate(new ListDelegate(this));
    listView->viewport()->setCursor(Qt::PointingHandCursor);
    listView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(listView, &QListView::activated, this, &MainWindow::onTileActivated);
    connect(listView, &QListView::customContextMenuRequested, this, &MainWindow::showContextMenu);

    emptyPage = buildEmptyPage();
    loadingPage = buildLoadingPage();

    // The page constants give only the positions here; the rest of the code switches pages by
    // widget.
    stack->insertWidget(GridPage, gridView);
    stack->insertWidget(ListPage, listView);
    stack->insertWidget(EmptyPage, emptyPage);
    stack->insertWidget(LoadingPage, loadingPage);
    setCentralWidget(stack);
}

// Shown whenever a load ends with no rows, so a search without a match leads here as well as a
// library that is not set up.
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
    auto* openSettings = new QPushButton(QStringLiteral("Open Settings"), page);
    openSettings->setObjectName(QStringLiteral("openSettingsButton"));
    connect(openSettings, &QPushButton::clicked, this, &MainWindow::onSettings);
    layout->addWidget(openSettings, 0, Qt::AlignCenter);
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
    // An empty range turns the bar into a busy indicator, since no progress is known while
    // loading.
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
    // Frees the status bar, so the counts of the coming load can replace a device message that
    // still stands there.
    deviceMessageShown = false;
    store.reload(true);
}

void MainWindow::onBrowseChanged(int i)
{
    deviceMessageShown = false;
    // Also returns the sort to "by author" and loads the new root.
    store.setMode(static_cast<Mode>(i));
    // Reads the mode back from the store, so setMode must come first. The view state is saved
    // last, when both the new mode and the reset sort are in force.
    fillSortCombo();
    store.saveViewState(viewModeText());
}

void MainWindow::onSortChanged(int i)
{
    // Goes by the item's text because its index means different things: item 0 is "Author" for
    // Books but "A–Z" for Tags.
    store.setSort(sortOfText(sortCombo->itemText(i)));
    store.saveViewState(viewModeText());
}

void MainWindow::onViewMode(bool grid)
{
    // A checkable button flips itself when pressed, so a press on the one already checked would
    // leave both off. Setting both here puts that right.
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
    // The row is what the load that showed it made it; the picker may
    // already name another view whose load runs or failed.
    const RowKind kind = store.shownRowKind();
    // Row, id and title are read before a drill starts, because its load replaces the rows and idx
    // may then no longer be valid.
    const int row = idx.row();
    const qint64 id = store.model()->idAt(row);
    const QString title = idx.data(BookModel::TitleRole).toString();

    if (kind == RowKind::Book) {
        showDetails(row);
        return;
    }
    backButton->setText(BackText);
    backAction->setVisible(true);
    switch (kind) {
    case RowKind::Author:
        store.drillAuthor(id, title);
        break;
    case RowKind::Series:
        store.drillSeries(id, title);
        break;
    case RowKind::Tag:
        // Tags are looked up by name, while authors and series go by id.
        store.drillTag(title);
        break;
    case RowKind::Book:
        break;
    }
}

void MainWindow::onCounts(const QString& text)
{
    // Counts that arrive while a device message is shown are dropped, not kept for later.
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
        // An empty device message clears the line and lifts the hold, so counts and other messages
        // get through again.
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
    // The page follows the Grid button as it stands when the load ends, so a view chosen during
    // the load is kept.
    if (store.model()->rowCount() == 0)
        stack->setCurrentWidget(emptyPage);
    else
        stack->setCurrentWidget(gridButton->isChecked() ? static_cast<QWidget*>(gridView) : listView);
}

void MainWindow::onOpenDataFolder()
{
    const QString folder = QFileInfo(settingsFilePath()).absolutePath();
    // The folder may not exist before settings are first saved; for one that is there already this
    // does nothing.
    QDir().mkpath(folder);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        QMessageBox::warning(this, QStringLiteral("Data Folder"), QStringLiteral("Could not open:\n") + folder);
}

void MainWindow::onSearch()
{
    SearchDialog dialog(store.settings(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    store.runSearch(dialog.params());
    // Cancelling the search returns above, so the way back appears only once a search was started.
    backAction->setVisible(true);
}

void MainWindow::onSettings()
{
    SettingsDialog dialog(store.settings(), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    AppSettings settings = dialog.settings();
    // The store may have settled the stacking-fix question while the dialog
    // was open; its copy from before must not undo that.
    settings.koboHandoffPromptDone = settings.koboHandoffPromptDone || store.settings().koboHandoffPromptDone;
    // The result is only kept here and reported at the end, so the new settings take effect in
    // this window even when the file could not be written.
    const bool saved = saveSettings(settings);
    // Must come before the reload, which is to use the new settings.
    store.setSettings(settings);
    applyTheme(settings.themePreference);
    store.reload(true);
    if (!saved)
        askPlain(this, QMessageBox::Warning, QStringLiteral("Settings"),
                 QStringLiteral("Could not save the settings to:\n") + QDir::toNativeSeparators(settingsFilePath()),
                 QMessageBox::Ok);
}

void MainWindow::onDbError(const QString& message)
{
    // Without a library the empty page already says what to set.
    if (!isLibraryConfigured(store.settings()))
        return;
    const QMessageBox::StandardButton answer = askPlain(this, QMessageBox::Warning, QStringLiteral("Calibre Database"),
                                                        message + QStringLiteral("\n\nOpen Settings?"),
                                                        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    // Yes leads to the settings, which reload when accepted, and No tries the load again. Cancel
    // does nothing, and neither does NoButton, which matters because the window is then gone with
    // its box and must not be touched.
    if (answer == QMessageBox::Yes)
        onSettings();
    else if (answer == QMessageBox::No)
        store.reload(false);
}

void MainWindow::onKoboOutcome(const QJsonObject& outcome)
{
    const QString status = outcome.value(QLatin1String("status")).toString();
    // An opened book was already reported in the status bar.
    if (status == QLatin1String("opened"))
        return;
    const QString message = outcome.value(QLatin1String("message")).toString();
    // Only a missing book leads on to an offer; any other status shows its message and ends there.
    if (status != QLatin1String("missing")) {
        askPlain(this, QMessageBox::Warning, QStringLiteral("Kobo"), message, QMessageBox::Ok);
        return;
    }

    // The book the outcome is about: the window may show another one by
    // the time the device answered.
    qint64 id = currentBook.id;
    QString title = currentBook.title;
    // Id and title are replaced together, so the id of one book is never paired with the title of
    // another. An id that is not a whole number becomes -1.
    if (outcome.contains(QLatin1String("book_id"))) {
        id = outcome.value(QLatin1String("book_id")).toInteger(-1);
        title = outcome.value(QLatin1String("title")).toString();
    }
    const QMessageBox::StandardButton answer =
        askPlain(this, QMessageBox::Question, QStringLiteral("Not on Kobo"),
                 message + QStringLiteral("\n\n") + syncQuestion(outcome), QMessageBox::Ok | QMessageBox::Cancel);
    // Without a title nothing is sent, even when the user agreed.
    if (answer == QMessageBox::Ok && !title.isEmpty())
        store.syncOnKobo(id, title);
}

void MainWindow::onHandoffOffer(const QString& ip)
{
    Q_UNUSED(ip);
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QStringLiteral("KOReader stacking fix"),
                                                QStringLiteral("KOReader can pile up reader instances when opening "
                                                               "book after book. Install a tiny, reversible fix on "
                                                               "the Kobo so each new book replaces the last? "
                                                               "Reading goes ahead either way."),
                                                QMessageBox::NoButton, this);
    // Buttons with texts of their own have no standard value to compare, so the answer is read
    // from the role of the clicked button.
    box->addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("Not Now"), QMessageBox::RejectRole);
    box->exec();
    bool install = false;
    if (box) {
        QAbstractButton* clicked = box->clickedButton();
        // Closing the box with Escape counts as "Not Now", the only button with the reject role.
        install = clicked && box->buttonRole(clicked) == QMessageBox::AcceptRole;
        delete box.data();
    }
    // A refusal is passed on too, so the store hears of either answer.
    store.answerHandoff(install);
}

void MainWindow::onDetailReady(const DetailItem& detail)
{
    // Details another window asked for.
    if (!detailPending)
        return;
    // Cleared before the dialog runs its own event loop, so details that arrive meanwhile do not
    // open a second dialog on top.
    detailPending = false;
    BookInfoDialog dialog(currentBook, detail, &store, this);
    // The tile's picture, unless the rows changed since and the row now
    // holds another book, or a group whose id happens to be the book's.
    const BookModel* model = store.model();
    // The row is checked against the present row count before idAt is asked, since a newer load
    // may have left fewer rows.
    if (store.shownRowKind() == RowKind::Book && currentRow >= 0 && currentRow < model->rowCount()
        && model->idAt(currentRow) == currentBook.id) {
        const QPixmap cover = model->index(currentRow, 0).data(BookModel::TileCoverRole).value<QPixmap>();
        if (!cover.isNull())
            dialog.setCover(cover);
    }
    dialog.exec();
}

void MainWindow::onHelp()
{
    HelpDialog dialog(this);
    dialog.exec();
}

void MainWindow::onAbout()
{
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::onChangelog()
{
    QDesktopServices::openUrl(QUrl(UpdateAddresses::current().changelogPage, QUrl::TolerantMode));
}

void MainWindow::showContextMenu(const QPoint& pos)
{
    // Both views share this slot, and the position is relative to the one that sent the signal.
    // Called directly, without a sender, the slot does nothing.
    auto* view = qobject_cast<QListView*>(sender());
    if (!view || (view != gridView && view != listView))
        return;
    const QModelIndex index = view->indexAt(pos);
    // Group rows have no menu.
    if (!index.isValid() || store.shownRowKind() != RowKind::Book)
        return;
    const int row = index.row();
    // Copied before the menu opens, because the menu runs its own event loop and a load may change
    // the rows before "Open on Kobo" is chosen.
    const BookItem book = store.model()->bookAt(row);

    QMenu menu(this);
    QAction* details = menu.addAction(QStringLiteral("Show Details"));
    QAction* openOnKobo = menu.addAction(QStringLiteral("Open on Kobo"));
    // The position is in viewport coordinates, so it is mapped from the viewport and not from the
    // view. A dismissed menu returns null, which matches neither action.
    QAction* chosen = menu.exec(view->viewport()->mapToGlobal(pos));
    if (chosen == details) {
        showDetails(row);
    } else if (chosen == openOnKobo) {
        // Remembered for onKoboOutcome, which falls back on it when the outcome names no book.
        currentBook = book;
        store.openOnKobo(book.id, book.title, book.author);
    }
}

// --- Helpers ----------------------------------------------------------------

void MainWindow::newWindow()
{
    // A second, independent process; a failed start is not reported.
    QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
}

// Only starts the request; the dialog opens in onDetailReady when the answer comes. The flag is
// set before the call, so an answer that came during it would still be taken as this window's own.
void MainWindow::showDetails(int row)
{
    currentBook = store.model()->bookAt(row);
    currentRow = row;
    detailPending = true;
    store.requestDetail(currentBook.id);
}

void MainWindow::fillSortCombo()
{
    // Clearing and refilling move the current index, and without the blocker each move would reach
    // the store as a choice of sort.
    const QSignalBlocker blocker(sortCombo);
    sortCombo->clear();
    sortCombo->addItems(sortItemsFor(store.mode()));
    // The first item fits the sort that a change of mode resets to: "Author" for Books and Series,
    // "A–Z" for the others.
    sortCombo->setCurrentIndex(0);
}

void MainWindow::restoreViewState()
{
    const AppSettings settings = store.settings();
    // Saved numbers outside the range are pulled to its nearest end: 7 becomes 3, the Tags item,
    // and -1 becomes 0, Books.
    const int mode = qBound(0, settings.browseMode, 3);
    const int sort = qBound(0, settings.sortOrder, 4);
    // setMode would not do here, as it resets the sort and starts a load at once, and the saved
    // sort would be lost.
    store.presetModeSort(static_cast<Mode>(mode), static_cast<Sort>(sort));

    {
        // Keeps onBrowseChanged from running, which would reset the sort just restored.
        const QSignalBlocker blocker(browseCombo);
        browseCombo->setCurrentIndex(mode);
    }
    fillSortCombo();
    {
        const QSignalBlocker blocker(sortCombo);
        const int item =
            sortCombo->findText(sortTextFor(static_cast<Mode>(mode), sort), Qt::MatchExactly | Qt::MatchCaseSensitive);
        // Replaces the first item that fillSortCombo chose; a text that is not found gives -1 and
        // leaves the first item current.
        sortCombo->setCurrentIndex(item >= 0 ? item : 0);
    }
    // Saves the view state, so the settings file is written at every start.
    onViewMode(settings.viewMode != QLatin1String("list"));
}

QString MainWindow::viewModeText() const
{
    // The Grid button is the one record of the chosen view. Whatever is saved other than "list" is
    // restored as the grid.
    return gridButton->isChecked() ? QStringLiteral("grid") : QStringLiteral("list");
}

// The label's text is written only here. The callers decide whether a device message may be
// replaced, so a new caller must check deviceMessageShown itself.
void MainWindow::showInStatusBar(const QString& text, const QString& colour)
{
    countsLabel->setStyleSheet(QStringLiteral("color: %1").arg(colour));
    countsLabel->setText(text);
}

// The window's meta-object code is compiled here rather than with the other
// classes of this library, so code that links only a delegate does not pull
// in the window, its store and the core behind it.
#include "moc_MainWindow.cpp"
