/*
 * Downloads a short version text and compares it with the running version, then shows at most one
 * box or dialog. A check copies the addresses, starts the request and gathers the body in a buffer
 * shared by its signal handlers. When the request finishes, onReply sorts the result in a fixed
 * order: too long, network error, not a version, different, same. The boxes run nested event
 * loops, in which the parent may be destroyed, so guarded pointers hold them.
 */
#include "UpdateChecker.h"

#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

#include "AppVersion.h"
#include "MakerAddresses.h"

namespace {

const QString CheckTitle = QStringLiteral("Check for Updates");

// More than any version text; a longer body is not one.
constexpr qint64 BodyReadLimit = 1024;

// The body as it arrives, never more than one byte over the limit.
struct BodySoFar {
    QByteArray bytes;
    // Tells a transfer stopped here from one the network broke off; both end with an error on the
    // reply.
    bool overLimit = false;
};

// Returns a reference to the one shared set, filled from the build's addresses on first use, so
// that setCurrent can assign through it.
UpdateAddresses& addressesInForce()
{
    static UpdateAddresses addresses{QString::fromUtf8(lorvane::maker::versionTextUrl),
                                     QString::fromUtf8(lorvane::maker::downloadPageUrl),
                                     QString::fromUtf8(lorvane::maker::changelogUrl)};
    return addresses;
}

QUrl urlOf(const QString& address)
{
    return QUrl(address, QUrl::TolerantMode);
}

// Texts from the network are never read as rich text.
void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text)
{
    // The parent owns the box and may be destroyed while exec() runs, taking the box along. The
    // pointer is then null and the delete below does nothing.
    QPointer<QMessageBox> box = new QMessageBox(icon, CheckTitle, text, QMessageBox::Ok, parent);
    box->setTextFormat(Qt::PlainText);
    box->exec();
    delete box.data();
}

void showUpdateOffer(QWidget* parent, const QString& latest, const UpdateAddresses& addresses)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setWindowTitle(QStringLiteral("Lorvane Update"));
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(QStringLiteral("Morvel Lorvane version %1 is ready. Download?").arg(latest), dialog);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);

    auto* buttons = new QDialogButtonBox(dialog);
    buttons->addButton(QStringLiteral("Yes"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("No"), QDialogButtonBox::RejectRole);
    buttons->addButton(QStringLiteral("Changelog"), QDialogButtonBox::ActionRole);
    layout->addWidget(buttons);

    // As the context object of the connections, the dialog ends them when it is destroyed, so the
    // handlers cannot run with a dangling pointer.
    QDialog* raw = dialog.data();
    QObject::connect(buttons, &QDialogButtonBox::accepted, raw, [raw, download = addresses.downloadPage] {
        QDesktopServices::openUrl(urlOf(download));
        raw->accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, raw, &QDialog::reject);
    // A button with ActionRole triggers neither accepted nor rejected, so Changelog is caught
    // through clicked. That signal comes for Yes and No too, hence the role test.
    QObject::connect(buttons, &QDialogButtonBox::clicked, raw,
                     [raw, buttons, changelog = addresses.changelogPage](QAbstractButton* button) {
                         if (buttons->buttonRole(button) != QDialogButtonBox::ActionRole)
                             return;
                         QDesktopServices::openUrl(urlOf(changelog));
                         raw->close();
                     });
    dialog->exec();
    delete dialog.data();
}

} // namespace

UpdateAddresses UpdateAddresses::current()
{
    return addressesInForce();
}

void UpdateAddresses::setCurrent(const UpdateAddresses& addresses)
{
    addressesInForce() = addresses;
}

UpdateChecker::UpdateChecker(QObject* parent)
    : QObject(parent)
    , manager(new QNetworkAccessManager(this))
{
}

UpdateChecker::~UpdateChecker() = default;

// Each dot needs a digit just before it and the text must end in a digit: "1.2.10" passes, while
// ".5", "1..2" and "1." fail. Only ASCII digits count.
bool UpdateChecker::isVersionText(const QString& text)
{
    if (text.isEmpty() || text.size() > MaxVersionLength)
        return false;
    bool digitBefore = false;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            digitBefore = true;
        } else if (c == QLatin1Char('.') && digitBefore) {
            digitBefore = false;
        } else {
            return false;
        }
    }
    return digitBefore;
}

void UpdateChecker::check(QWidget* parent, bool silent)
{
    // A copy, so a later setCurrent does not change the addresses of a check already under way.
    const UpdateAddresses addresses = UpdateAddresses::current();
    QNetworkReply* reply = manager->get(QNetworkRequest(urlOf(addresses.versionText)));
    // Left alone, Qt keeps the whole body until the transfer ends, and a
    // site that never stops sending fills the memory: take the body as it
    // comes and stop the transfer once it is longer than any version text.
    reply->setReadBufferSize(BodyReadLimit + 1);
    // Each connection stores its own copy of the handler, so the buffer has to be shared between
    // them.
    auto body = std::make_shared<BodySoFar>();
    const auto stopWhenOverLimit = [reply, body] {
        if (body->overLimit)
            return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        // Reads only what is missing up to 1025 bytes: with 1000 held, at most 25 more. The one
        // byte past the limit is what tells a body of exactly 1024 from a longer one.
        body->bytes += reply->read(BodyReadLimit + 1 - body->bytes.size());
        if (body->bytes.size() > BodyReadLimit || (announced.isValid() && announced.toLongLong() > BodyReadLimit)) {
            // Must be set before abort(), which emits finished at once and so runs onReply from
            // inside this call.
            body->overLimit = true;
            reply->abort();
        }
    };
    // The headers may already announce too long a body, which stops the transfer before any of it
    // is read.
    connect(reply, &QNetworkReply::metaDataChanged, this, stopWhenOverLimit);
    connect(reply, &QNetworkReply::readyRead, this, stopWhenOverLimit);

    const QPointer<QWidget> guardedParent(parent);
    // Tells a check started without a parent, which still reports, from one whose parent has since
    // been destroyed.
    const bool hadParent = parent != nullptr;
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, guardedParent, hadParent, silent, addresses] {
        if (hadParent && !guardedParent) {
            reply->deleteLater();
            return;
        }
        onReply(reply, body->bytes, body->overLimit, guardedParent.data(), silent, addresses);
    });
}

void UpdateChecker::onReply(QNetworkReply* reply, QByteArray body, bool overLimit, QWidget* parent, bool silent,
                            const UpdateAddresses& addresses)
{
    // Scheduled first so that every return below frees the reply; it is deferred because the
    // reply's own signal is still being delivered.
    reply->deleteLater();
    // One pass, so a "%2" inside the address stays text.
    const auto failure = [&](const QString& reason) {
        return QStringLiteral("Could not reach %1:\n%2").arg(addresses.versionText, reason);
    };
    const QString notAVersion = QStringLiteral("The answer is not a version number.");
    // Comes before the error test, which would otherwise report the abort as a cancelled
    // operation.
    if (overLimit) {
        if (!silent)
            showBox(parent, QMessageBox::Warning, failure(notAVersion));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        if (!silent)
            showBox(parent, QMessageBox::Warning, failure(reply->errorString()));
        return;
    }

    // Picks up bytes still waiting in the reply, under the same cap of 1025 in total.
    body += reply->read(BodyReadLimit + 1 - body.size());
    const QString latest = QString::fromUtf8(body).trimmed();
    if (body.size() > BodyReadLimit || !isVersionText(latest)) {
        if (!silent)
            showBox(parent, QMessageBox::Warning, failure(notAVersion));
        return;
    }

    // Tests for difference, not order: with 2.0 running, a published 1.9 is offered as well. The
    // offer appears in silent checks too.
    if (latest != appVersion.trimmed()) {
        showUpdateOffer(parent, latest, addresses);
        return;
    }
    if (!silent)
        showBox(parent, QMessageBox::Information, QStringLiteral("Morvel Lorvane %1 is up to date.").arg(appVersion));
}

#include "moc_UpdateChecker.cpp"
