#include "SettingsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

#include "CoreClient.h"
#include "KoboDevice.h"
#include "SettingsPasswords.h"
#include "lorvane_ffi.h"

namespace {

constexpr int DialogWidth = 778;
constexpr int DialogHeight = 640;
constexpr int AddressWidth = 150;
constexpr int DevicePasswordWidth = 100;
constexpr int InstallDetailCut = 120;

const QString Gray = QStringLiteral("color: gray");
const QString PassText = QStringLiteral("Pass");
const QString FailText = QStringLiteral("Fail");

// Addresses and host names read best in a fixed-pitch face; the named one
// is a Windows font, so the hint picks the system's monospace elsewhere.
QFont addressFont()
{
    QFont font(QStringLiteral("Consolas"));
    font.setStyleHint(QFont::Monospace);
    return font;
}

void showVerdict(QLabel* label, bool pass)
{
    label->setText(pass ? PassText : FailText);
    label->setStyleSheet(QStringLiteral("font-weight: bold; color: %1").arg(pass ? "green" : "red"));
}

QPushButton* newButton(const QString& text, QWidget* parent, const QString& name = QString())
{
    auto* button = new QPushButton(text, parent);
    if (!name.isEmpty())
        button->setObjectName(name);
    return button;
}

// Takes every item out of a row layout; its widgets leave the view now and
// are deleted later, since the rebuild often runs inside a handler of one
// of them. Their signals are blocked first: a line edit that loses focus as
// it is hidden must not start another rebuild.
void discardLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->blockSignals(true);
            widget->hide();
            widget->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            discardLayout(inner);
        }
        delete item;
    }
}

} // namespace

bool libraryProbe(const QString& sourceJson)
{
    QJsonValue payload;
    QString error;
    return parseEnvelope(lorvane_count_books(sourceJson.toUtf8().constData()), payload, error);
}

QString koboProbe(const QString& ip, const QString& password)
{
    const QJsonObject params{
        {QStringLiteral("ip"), ip},
        {QStringLiteral("cmd"), QStringLiteral("echo ok")},
        {QStringLiteral("password"), password},
        {QStringLiteral("timeout_secs"), 6},
    };
    const QByteArray text = QJsonDocument(params).toJson(QJsonDocument::Compact);
    QJsonValue payload;
    QString error;
    if (!parseEnvelope(lorvane_kobo_exec(text.constData()), payload, error))
        return QStringLiteral("fail: ") + error;
    return payload.toObject().value(QLatin1String("output")).toString();
}

SettingsDialog::SettingsDialog(AppSettings settings, QWidget* parent)
    : QDialog(parent)
    , workingSettings(std::move(settings))
{
    setWindowTitle(QStringLiteral("Settings"));
    resize(DialogWidth, DialogHeight);
    setFixedWidth(DialogWidth);

    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);

    contentLayout->addWidget(buildSourceGroup(content));
    contentLayout->addWidget(buildSmbGroup(content));
    contentLayout->addWidget(buildKoboGroup(content));
    contentLayout->addWidget(buildGeneralGroup(content));
    contentLayout->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
    outer->addWidget(buttons);

    if (workingSettings.librarySource == QLatin1String("local"))
        localRadio->setChecked(true);
    else
        smbRadio->setChecked(true);
    connect(smbRadio, &QRadioButton::toggled, this, &SettingsDialog::onSourceChanged);
    onSourceChanged();

    refreshKoboRows();
    fitToScreen();
}

SettingsDialog::~SettingsDialog() = default;

const AppSettings& SettingsDialog::settings() const
{
    return workingSettings;
}

// --- Building ---------------------------------------------------------------

QLabel* SettingsDialog::newResultLabel(QWidget* parent, const QString& name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    // Room for the wider verdict, so a result does not shift the row.
    QFont bold = label->font();
    bold.setBold(true);
    label->setMinimumWidth(QFontMetrics(bold).horizontalAdvance(FailText) + 8);
    return label;
}

QWidget* SettingsDialog::buildSourceGroup(QWidget* parent)
{
    auto* group = new QGroupBox(QStringLiteral("Library Source"), parent);
    auto* layout = new QVBoxLayout(group);

    auto* radios = new QHBoxLayout;
    smbRadio = new QRadioButton(QStringLiteral("SMB"), group);
    smbRadio->setObjectName(QStringLiteral("smbRadio"));
    localRadio = new QRadioButton(QStringLiteral("Local"), group);
    localRadio->setObjectName(QStringLiteral("localRadio"));
    radios->addWidget(smbRadio);
    radios->addWidget(localRadio);
    radios->addStretch();
    layout->addLayout(radios);

    auto* local = new QHBoxLayout;
    local->addWidget(new QLabel(QStringLiteral("Local Calibre Path"), group));
    localPathEdit = new QLineEdit(workingSettings.localLibraryDir, group);
    localPathEdit->setObjectName(QStringLiteral("localPathEdit"));
    localPathEdit->setMinimumWidth(240);
    localPathEdit->setPlaceholderText(QStringLiteral("Choose a Calibre folder…"));
    local->addWidget(localPathEdit);
    QPushButton* browse = newButton(QStringLiteral("Browse"), group, QStringLiteral("browseButton"));
    connect(browse, &QPushButton::clicked, this, &SettingsDialog::onBrowse);
    local->addWidget(browse);
    QPushButton* test = newButton(QStringLiteral("Test"), group, QStringLiteral("testLocalButton"));
    connect(test, &QPushButton::clicked, this, &SettingsDialog::onTestLocal);
    local->addWidget(test);
    localTestLabel = newResultLabel(group, QStringLiteral("localTestLabel"));
    local->addWidget(localTestLabel);
    local->addStretch();
    layout->addLayout(local);
    return group;
}

QWidget* SettingsDialog::buildSmbGroup(QWidget* parent)
{
    SmbServer server;
    SmbShare share;
    if (!workingSettings.smbServers.isEmpty()) {
        server = workingSettings.smbServers.first();
        if (!server.shares.isEmpty())
            share = server.shares.first();
    }

    auto* group = new QGroupBox(QStringLiteral("SMB"), parent);
    auto* form = new QFormLayout(group);
    auto newEdit = [group](const QString& name, const QString& text, const QString& placeholder) {
        auto* edit = new QLineEdit(text, group);
        edit->setObjectName(name);
        edit->setPlaceholderText(placeholder);
        return edit;
    };

    hostEdit = newEdit(QStringLiteral("hostEdit"), server.host, QStringLiteral("hostname or IP"));
    hostEdit->setFont(addressFont());
    QPushButton* testSmb = newButton(QStringLiteral("Test SMB"), group, QStringLiteral("testSmbButton"));
    connect(testSmb, &QPushButton::clicked, this, &SettingsDialog::onTestSmb);
    smbTestLabel = newResultLabel(group, QStringLiteral("smbTestLabel"));
    auto* hostRow = new QHBoxLayout;
    hostRow->addWidget(hostEdit);
    hostRow->addWidget(testSmb);
    hostRow->addWidget(smbTestLabel);
    form->addRow(QStringLiteral("SMB Server"), hostRow);

    shareEdit = newEdit(QStringLiteral("shareEdit"), share.name, QStringLiteral("share name"));
    form->addRow(QStringLiteral("Share"), shareEdit);

    calibrePathEdit = newEdit(QStringLiteral("calibrePathEdit"), share.calibreMetadataPath,
                              QStringLiteral("folder of metadata.db, e.g. calibre/"));
    calibrePathEdit->setToolTip(
        QStringLiteral("Folder or database file inside the share, e.g. calibre or calibre/metadata.db"));
    QPushButton* testDb = newButton(QStringLiteral("Test Calibre"), group, QStringLiteral("testCalibreButton"));
    connect(testDb, &QPushButton::clicked, this, &SettingsDialog::onTestDb);
    calibreTestLabel = newResultLabel(group, QStringLiteral("calibreTestLabel"));
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(calibrePathEdit);
    pathRow->addWidget(testDb);
    pathRow->addWidget(calibreTestLabel);
    form->addRow(QStringLiteral("SMB Calibre Path"), pathRow);

    userEdit = newEdit(QStringLiteral("userEdit"), server.user, QStringLiteral("username"));
    form->addRow(QStringLiteral("User"), userEdit);

    passwordEdit = newEdit(QStringLiteral("passwordEdit"), smbPasswordFor(workingSettings, server.host),
                           QStringLiteral("Required"));
    passwordEdit->setEchoMode(QLineEdit::Password);
    connect(passwordEdit, &QLineEdit::textEdited, this, [this] { smbPasswordEdited = true; });
    QPushButton* show = newButton(QStringLiteral("Show"), group, QStringLiteral("showPasswordButton"));
    show->setCheckable(true);
    connect(show, &QPushButton::toggled, this, &SettingsDialog::onShowPass);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->addWidget(passwordEdit);
    passwordRow->addWidget(show);
    form->addRow(QStringLiteral("Password"), passwordRow);

    domainEdit = newEdit(QStringLiteral("domainEdit"), server.domain, QStringLiteral("optional"));
    form->addRow(QStringLiteral("Domain"), domainEdit);
    return group;
}

QWidget* SettingsDialog::buildKoboGroup(QWidget* parent)
{
    auto* group = new QGroupBox(QStringLiteral("Kobo"), parent);
    auto* layout = new QVBoxLayout(group);
    koboRowsLayout = new QVBoxLayout;
    layout->addLayout(koboRowsLayout);

    auto* addRow = new QHBoxLayout;
    QPushButton* add = newButton(QStringLiteral("Add"), group, QStringLiteral("koboAddButton"));
    connect(add, &QPushButton::clicked, this, &SettingsDialog::onKoboAdd);
    addRow->addWidget(add);
    installFixButton = newButton(QStringLiteral("Install stacking fix"), group, QStringLiteral("installFixButton"));
    installFixButton->setToolTip(
        QStringLiteral("Install the KOReader stacking-fix on the active Kobo (needs key login)"));
    connect(installFixButton, &QPushButton::clicked, this, [this] { installStackingFix(); });
    addRow->addWidget(installFixButton);
    koboIpEdit = new QLineEdit(group);
    koboIpEdit->setObjectName(QStringLiteral("koboIpEdit"));
    koboIpEdit->setFont(addressFont());
    koboIpEdit->setFixedWidth(AddressWidth);
    koboIpEdit->setPlaceholderText(QStringLiteral("Kobo IP address"));
    connect(koboIpEdit, &QLineEdit::returnPressed, this, [this] {
        enterTakenByField = true;
        onKoboAdd();
    });
    addRow->addWidget(koboIpEdit);
    addRow->addStretch();
    layout->addLayout(addRow);

    auto* help = new QLabel(QStringLiteral("Star selects default for Read on Kobo. IP + password edit in place; "
                                           "password is optional. Test checks the connection. Fix installs the "
                                           "KOReader stacking-fix on the active Kobo (needs key login)."),
                            group);
    help->setWordWrap(true);
    help->setStyleSheet(Gray);
    layout->addWidget(help);

    koboStatusLabel = new QLabel(group);
    koboStatusLabel->setObjectName(QStringLiteral("koboStatusLabel"));
    koboStatusLabel->setWordWrap(true);
    // Shows typed addresses and the device's own output: never rich text.
    koboStatusLabel->setTextFormat(Qt::PlainText);
    koboStatusLabel->setStyleSheet(Gray);
    layout->addWidget(koboStatusLabel);
    return group;
}

QWidget* SettingsDialog::buildGeneralGroup(QWidget* parent)
{
    auto* group = new QGroupBox(QStringLiteral("General"), parent);
    auto* layout = new QHBoxLayout(group);
    layout->addWidget(new QLabel(QStringLiteral("Theme"), group));
    themeCombo = new QComboBox(group);
    themeCombo->setObjectName(QStringLiteral("themeCombo"));
    themeCombo->addItems({QStringLiteral("System"), QStringLiteral("Light"), QStringLiteral("Dark")});
    themeCombo->setCurrentIndex(std::clamp(workingSettings.themePreference, 0, 2));
    connect(themeCombo, &QComboBox::currentIndexChanged, this, &SettingsDialog::onThemeChanged);
    layout->addWidget(themeCombo);
    layout->addStretch();
    updateCheckBox = new QCheckBox(QStringLiteral("Check for updates at startup"), group);
    updateCheckBox->setObjectName(QStringLiteral("updateCheckBox"));
    updateCheckBox->setChecked(workingSettings.checkForUpdates);
    connect(updateCheckBox, &QCheckBox::toggled, this, [this](bool on) { workingSettings.checkForUpdates = on; });
    layout->addWidget(updateCheckBox);
    return group;
}

void SettingsDialog::fitToScreen()
{
    adjustSize();
    const QScreen* shown = screen();
    if (!shown)
        return;
    const int limit = static_cast<int>(shown->availableGeometry().height() * 0.8);
    if (height() > limit)
        resize(width(), limit);
}

// --- Library ----------------------------------------------------------------

void SettingsDialog::onSourceChanged()
{
    const bool local = localRadio->isChecked();
    workingSettings.librarySource = local ? QStringLiteral("local") : QStringLiteral("smb");
    localPathEdit->setEnabled(local);
}

void SettingsDialog::onBrowse()
{
    const QString folder = QFileDialog::getExistingDirectory(this, QStringLiteral("Pick your Calibre library folder"),
                                                             QString(), QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty())
        localPathEdit->setText(folder);
}

void SettingsDialog::onTestLocal()
{
    workingSettings.librarySource = QStringLiteral("local");
    workingSettings.localLibraryDir = localPathEdit->text();
    runProbe(localTestLabel);
}

void SettingsDialog::onTestSmb()
{
    collect();
    runProbe(smbTestLabel);
}

void SettingsDialog::onTestDb()
{
    collect();
    runProbe(calibreTestLabel);
}

void SettingsDialog::onShowPass(bool show)
{
    passwordEdit->setEchoMode(show ? QLineEdit::Normal : QLineEdit::Password);
    if (auto* button = qobject_cast<QPushButton*>(sender()))
        button->setText(show ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

void SettingsDialog::onThemeChanged(int i)
{
    workingSettings.themePreference = i;
}

void SettingsDialog::accept()
{
    collect();
    QDialog::accept();
}

void SettingsDialog::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (std::exchange(enterTakenByField, false) && enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void SettingsDialog::collect()
{
    workingSettings.librarySource = localRadio->isChecked() ? QStringLiteral("local") : QStringLiteral("smb");
    workingSettings.localLibraryDir = localPathEdit->text();
    if (workingSettings.smbServers.isEmpty())
        workingSettings.smbServers.append(SmbServer());
    SmbServer& server = workingSettings.smbServers.first();
    server.host = hostEdit->text();
    if (server.shares.isEmpty())
        server.shares.append(SmbShare());
    server.shares.first().name = shareEdit->text();
    server.shares.first().calibreMetadataPath = calibrePathEdit->text();
    server.user = userEdit->text();
    server.domain = domainEdit->text();

    const QString password = passwordEdit->text();
    // A field the user emptied also drops a password kept sealed; one that
    // was never touched leaves it for the account that can open it.
    if (password.isEmpty() && smbPasswordEdited)
        clearSmbPassword(workingSettings, server.host);
    else
        setSmbPassword(workingSettings, server.host, password);
}

void SettingsDialog::runProbe(QLabel* label)
{
    const QString source = librarySourceJson(workingSettings, false);
    label->clear();
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [watcher, label] {
        watcher->deleteLater();
        showVerdict(label, watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [source] { return libraryProbe(source); }));
}

// --- Devices ----------------------------------------------------------------

void SettingsDialog::refreshKoboRows()
{
    ++koboRowsBuild;
    discardLayout(koboRowsLayout);
    const QStringList ips = workingSettings.koboIps;
    for (const QString& ip : ips)
        addKoboRow(ip);
    fitToScreen();
}

void SettingsDialog::addKoboRow(const QString& ip)
{
    QWidget* parent = koboRowsLayout->parentWidget();
    auto* row = new QHBoxLayout;

    const bool isDefault = ip == workingSettings.koboIp;
    QPushButton* star =
        newButton(isDefault ? QStringLiteral("★") : QStringLiteral("☆"), parent, QStringLiteral("koboStarButton"));
    if (isDefault)
        star->setStyleSheet(QStringLiteral("color: goldenrod; font-weight: bold; font-size: 14pt;"));
    connect(star, &QPushButton::clicked, this, [this, ip] {
        workingSettings.koboIp = ip;
        koboStatusLabel->setText(QStringLiteral("Default Kobo: %1").arg(ip));
        refreshKoboRows();
    });
    row->addWidget(star);

    auto* address = new QLineEdit(ip, parent);
    address->setObjectName(QStringLiteral("koboAddressEdit"));
    address->setFont(addressFont());
    address->setFixedWidth(AddressWidth);
    address->setPlaceholderText(QStringLiteral("IP address"));
    // Enter finishes the edit below and nothing more.
    connect(address, &QLineEdit::returnPressed, this, [this] { enterTakenByField = true; });
    connect(address, &QLineEdit::editingFinished, this, [this, ip, address] {
        const QString renamed = address->text().trimmed();
        if (!renamed.isEmpty() && renamed != ip)
            renameKoboIp(workingSettings, ip, renamed);
        refreshKoboRows();
    });
    row->addWidget(address);

    row->addWidget(new QLabel(QStringLiteral("Password"), parent));

    const bool revealed = revealedKoboPasswords.contains(ip);
    auto* password = new QLineEdit(koboPasswordFor(workingSettings, ip), parent);
    password->setObjectName(QStringLiteral("koboPasswordEdit"));
    password->setFixedWidth(DevicePasswordWidth);
    password->setPlaceholderText(QStringLiteral("optional"));
    password->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    connect(password, &QLineEdit::textChanged, this, [this, ip](const QString& text) {
        // Emptied by the user: a password kept sealed goes too.
        if (text.isEmpty())
            clearKoboPassword(workingSettings, ip);
        else
            setKoboPassword(workingSettings, ip, text);
    });
    row->addWidget(password);

    QPushButton* reveal =
        newButton(revealed ? QStringLiteral("Hide") : QStringLiteral("Show"), parent, QStringLiteral("koboShowButton"));
    connect(reveal, &QPushButton::clicked, this, [this, ip] {
        if (!revealedKoboPasswords.remove(ip))
            revealedKoboPasswords.insert(ip);
        refreshKoboRows();
    });
    row->addWidget(reveal);

    QPushButton* test = newButton(QStringLiteral("Test"), parent, QStringLiteral("koboTestButton"));
    QLabel* status = newResultLabel(parent, QStringLiteral("koboRowStatus"));
    connect(test, &QPushButton::clicked, this, [this, ip, status] { testKoboRow(ip, status); });
    row->addWidget(test);
    row->addWidget(status);

    QPushButton* remove = newButton(QStringLiteral("🗑"), parent, QStringLiteral("koboRemoveButton"));
    connect(remove, &QPushButton::clicked, this, [this, ip] {
        workingSettings.koboIps.removeAll(ip);
        clearKoboPassword(workingSettings, ip);
        if (workingSettings.koboIp == ip)
            workingSettings.koboIp.clear();
        refreshKoboRows();
    });
    row->addWidget(remove);
    row->addStretch();
    koboRowsLayout->addLayout(row);
}

void SettingsDialog::onKoboAdd()
{
    const QString ip = koboIpEdit->text().trimmed();
    if (ip.isEmpty()) {
        koboStatusLabel->setStyleSheet(Gray);
        koboStatusLabel->setText(QStringLiteral("Enter a Kobo IP address first."));
        return;
    }
    if (workingSettings.koboIps.contains(ip)) {
        koboStatusLabel->setStyleSheet(Gray);
        koboStatusLabel->setText(QStringLiteral("%1 is already listed.").arg(ip));
        return;
    }
    workingSettings.koboIps.append(ip);
    if (workingSettings.koboIp.trimmed().isEmpty()) {
        workingSettings.koboIp = ip;
        koboStatusLabel->setText(QStringLiteral("Added %1 (default)").arg(ip));
    } else {
        koboStatusLabel->setText(QStringLiteral("Added %1").arg(ip));
    }
    koboIpEdit->clear();
    refreshKoboRows();
}

void SettingsDialog::testKoboRow(const QString& ip, QLabel* label)
{
    label->setText(QStringLiteral("…"));
    const int build = koboRowsBuild;
    const QPointer<QLabel> target(label);
    const QString password = koboPasswordFor(workingSettings, ip);

    auto* watcher = new QFutureWatcher<QString>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, build, target] {
        watcher->deleteLater();
        // The row was rebuilt meanwhile: its label is gone or about to be.
        if (build != koboRowsBuild || !target)
            return;
        showVerdict(target, watcher->result().trimmed() == QLatin1String("ok"));
    });
    watcher->setFuture(
        QtConcurrent::run(QThreadPool::globalInstance(), [ip, password] { return koboProbe(ip, password); }));
}

void SettingsDialog::installStackingFix()
{
    QString ip = workingSettings.koboIp.trimmed();
    if (ip.isEmpty() && workingSettings.koboIps.size() == 1)
        ip = workingSettings.koboIps.first().trimmed();
    if (ip.isEmpty()) {
        koboStatusLabel->setStyleSheet(Gray);
        koboStatusLabel->setText(QStringLiteral("No active Kobo — add an IP first."));
        return;
    }

    installFixButton->setEnabled(false);
    koboStatusLabel->setStyleSheet(Gray);
    koboStatusLabel->setText(QStringLiteral("Installing stacking fix on %1…").arg(ip));

    auto* watcher = new QFutureWatcher<QJsonObject>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ip] {
        watcher->deleteLater();
        installFixButton->setEnabled(true);
        const QJsonObject result = watcher->result();
        const QString state = result.value(QLatin1String("state")).toString();
        if (state == QLatin1String("installed") || state == QLatin1String("already")) {
            workingSettings.koboHandoffPromptDone = true;
            koboStatusLabel->setStyleSheet(QStringLiteral("color: green"));
            koboStatusLabel->setText(state == QLatin1String("already")
                                         ? QStringLiteral("Stacking fix already on %1").arg(ip)
                                         : QStringLiteral("Stacking fix installed on %1").arg(ip));
            return;
        }
        const bool callFailed = result.value(QLatin1String("status")).toString() == QLatin1String("failed");
        const QString detail = result.value(QLatin1String(callFailed ? "message" : "output")).toString();
        koboStatusLabel->setStyleSheet(QStringLiteral("color: red"));
        koboStatusLabel->setText(
            QStringLiteral("Stacking fix failed on %1: %2").arg(ip, leadingCharacters(detail, InstallDetailCut)));
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [ip] { return koboInstallStackingFix(ip); }));
}

// The dialog's meta-object code is compiled here, so code that links only a
// delegate from this library does not pull in the dialog and the core.
#include "moc_SettingsDialog.cpp"
