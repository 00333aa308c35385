/*
 * Builds a small fixed-size window that shows the program's name and version, a home page link, a
 * donation button and an update check. The constructor does all the work, stacking the widgets
 * from top to bottom in one layout. After that the dialog only reacts to clicks: both addresses
 * open outside the program, and the update check is handed to a checker.
 */
#include "AboutDialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "AppVersion.h"
#include "LorvaneResources.h"
#include "MakerAddresses.h"
#include "UpdateChecker.h"

namespace {

QLabel* centredLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// A link to the home page that reads as the site's domain name.
QString homePageLink()
{
    const QUrl home(QString::fromUtf8(lorvane::maker::homePageUrl), QUrl::TolerantMode);
    // An address without a host part would give a link with no text to click, so the whole address
    // is shown instead.
    const QString shown = home.host().isEmpty() ? home.toString() : home.host();
    // Both values go into one arg() call: with chained calls, a "%2F" in the encoded address would
    // be taken for the %2 marker.
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(home.toString(QUrl::FullyEncoded).toHtmlEscaped(), shown.toHtmlEscaped());
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
{
    // Must come before the donate icon is loaded, since a ":/" path finds only registered
    // resources.
    lorvane::registerResources();
    setWindowTitle(QStringLiteral("About Morvel Lorvane"));
    setFixedSize(380, 340);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* name = centredLabel(QStringLiteral("Morvel Lorvane"), this);
    QFont nameFont = name->font();
    nameFont.setPointSize(15);
    nameFont.setWeight(QFont::Bold);
    name->setFont(nameFont);
    layout->addWidget(name);

    auto* version = centredLabel(QStringLiteral("Version ") + appVersion, this);
    version->setStyleSheet(QStringLiteral("color: gray"));
    layout->addWidget(version);

    auto* home = centredLabel(homePageLink(), this);
    home->setObjectName(QStringLiteral("homePageLabel"));
    home->setTextFormat(Qt::RichText);
    // Without this a click would only emit linkActivated, which nothing here handles.
    home->setOpenExternalLinks(true);
    layout->addWidget(home);

    auto* pitch = centredLabel(QStringLiteral("Donations defray server costs and fund development."), this);
    // The fixed width of 380 less two margins of 20 leaves 340 pixels, so longer text has to wrap.
    pitch->setWordWrap(true);
    layout->addWidget(pitch);

    auto* donate = new QPushButton(this);
    donate->setObjectName(QStringLiteral("donateButton"));
    donate->setFlat(true);
    donate->setIcon(QIcon(QStringLiteral(":/lorvane/donatel.png")));
    donate->setIconSize(QSize(190, 20));
    donate->setCursor(Qt::PointingHandCursor);
    donate->setToolTip(QStringLiteral("Donate via PayPal"));
    connect(donate, &QPushButton::clicked, this, [] {
        QDesktopServices::openUrl(QUrl(QString::fromUtf8(lorvane::maker::donationUrl), QUrl::TolerantMode));
    });
    layout->addWidget(donate, 0, Qt::AlignCenter);

    auto* check = new QPushButton(QStringLiteral("Check for Updates"), this);
    check->setObjectName(QStringLiteral("checkButton"));
    connect(check, &QPushButton::clicked, this, [this] {
        // Owned by the dialog, so the checker outlives this handler but not the window.
        auto* checker = new UpdateChecker(this);
        checker->check(this, false);
    });
    layout->addWidget(check, 0, Qt::AlignCenter);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close has the reject role, yet it ends the dialog as accepted; Escape still ends it as
    // rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons, 0, Qt::AlignCenter);
}

AboutDialog::~AboutDialog() = default;

#include "moc_AboutDialog.cpp"
