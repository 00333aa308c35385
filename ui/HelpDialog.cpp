#include "HelpDialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QPalette>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "HelpPage.h"

namespace {

void followLink(QTextBrowser* browser, const QUrl& url)
{
    if (url.toString() == QLatin1String("lorvane:close")) {
        for (QWidget* w = browser->parentWidget(); w; w = w->parentWidget()) {
            if (auto* dialog = qobject_cast<QDialog*>(w)) {
                dialog->accept();
                return;
            }
        }
        return;
    }
    const QString scheme = url.scheme();
    const bool inside = url.isRelative() || scheme == QLatin1String("file") || scheme == QLatin1String("qrc");
    if (!inside) {
        QDesktopServices::openUrl(url);
        return;
    }
    // A place in the page shown now is scrolled to rather than loaded
    // again, which would drop the dark colours put in force below.
    const QUrl target = browser->source().resolved(url);
    if (target.hasFragment()
        && target.adjusted(QUrl::RemoveFragment) == browser->source().adjusted(QUrl::RemoveFragment)) {
        browser->scrollToAnchor(target.fragment());
        return;
    }
    browser->setSource(url);
}

} // namespace

HelpDialog::HelpDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Morvel Lorvane Help"));
    resize(760, 600);

    auto* layout = new QVBoxLayout(this);
    auto* browser = new QTextBrowser(this);
    browser->setObjectName(QStringLiteral("helpBrowser"));
    // With either of these on, the browser opens links itself and some of
    // them ("lorvane:close" among them) would never reach followLink.
    browser->setOpenExternalLinks(false);
    browser->setOpenLinks(false);
    browser->setSource(lorvane::helpPageUrl());
    // Qt's rich text skips the page's dark colour rule; put it in force
    // when the theme is dark. The source stays, so links still resolve.
    if (palette().color(QPalette::Window).lightness() < 128)
        browser->setHtml(lorvane::helpHtml(true));
    connect(browser, &QTextBrowser::anchorClicked, this, [browser](const QUrl& url) { followLink(browser, url); });
    layout->addWidget(browser);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
    layout->addWidget(buttons);
}

HelpDialog::~HelpDialog() = default;

#include "moc_HelpDialog.cpp"
