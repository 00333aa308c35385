// The store's device actions: opening a book on the Kobo, sending one there,
// and the one-time stacking-fix question before the first open.

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include "KoboDevice.h"
#include "LorvaneStore.h"

namespace {

// Cuts of failure texts in the status bar; the outcome keeps the whole text.
constexpr int OutcomeMessageCut = 160;
constexpr int InstallDetailCut = 120;

// A missing or non-string member reads as an empty string. The empty object takeResult can give
// back therefore matches none of the status words below, and the status lines take their failure
// branch.
QString textOf(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1String(key)).toString();
}

// Takes a finished task's object and schedules its watcher for deletion.
QJsonObject takeResult(QFutureWatcher<QJsonObject>* watcher)
{
    // The slots that pass sender() hand over null when it is not a watcher of this type; that
    // gives the same empty object as a task without a result.
    if (!watcher)
        return QJsonObject();
    // The callers run inside the watcher's own finished signal, so it is deleted later from the
    // event loop and not while it is still emitting.
    watcher->deleteLater();
    // The count is checked first because result() needs a stored result, and a future can finish
    // with none.
    return watcher->future().resultCount() > 0 ? watcher->result() : QJsonObject();
}

// The outcome handed on, with the book it is about: the answer may come
// when the window shows another book.
QJsonObject withBook(QJsonObject outcome, qint64 id, const QString& title)
{
    // Insert replaces a member of the same name, so the id and title given here win over any the
    // core sent.
    outcome.insert(QStringLiteral("book_id"), id);
    outcome.insert(QStringLiteral("title"), title);
    return outcome;
}

} // namespace

// Addresses are trimmed, so a default made of blanks counts as unset. With no default and two
// listed addresses the answer is empty, as nothing tells which device is meant, and callers have
// to expect that.
QString LorvaneStore::activeKoboIp() const
{
    const QString ip = m_settings.koboIp.trimmed();
    if (!ip.isEmpty())
        return ip;
    if (m_settings.koboIps.size() == 1)
        return m_settings.koboIps.first().trimmed();
    return QString();
}

void LorvaneStore::deviceStatus(const QString& text, bool ok)
{
    emit statusChanged(text, true, ok);
}

void LorvaneStore::openOnKobo(qlonglong id, const QString& title, const QString& author)
{
    const QString ip = activeKoboIp();
    if (ip.isEmpty()) {
        deviceStatus(QStringLiteral("Kobo IP not set — enter it in Settings → Kobo"));
        return;
    }
    // Going straight on while a check runs keeps m_pending for the open that started it. A second
    // book opened during the check, or while the question is still unanswered, goes to the device
    // at once.
    if (m_settings.koboHandoffPromptDone || m_handoffCheckStarted) {
        proceedOpenKobo(id, title, author, ip);
        return;
    }
    // Kept in a member because the check, the user's answer and the install each end in a later
    // turn of the event loop, and each of them reads it there.
    m_pending = PendingKoboOpen{id, title, author, ip};
    m_handoffCheckStarted = true;
    deviceStatus(QStringLiteral("Checking Kobo stacking fix…"));

    auto* watcher = new QFutureWatcher<QJsonObject>(this);
    // Connected before setFuture, so that even a task that ends at once is reported.
    connect(watcher, &QFutureWatcherBase::finished, this, &LorvaneStore::onHandoffChecked);
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [ip] { return koboStackingFixStatus(ip); }));
}

void LorvaneStore::onHandoffChecked()
{
    const QJsonObject result = takeResult(dynamic_cast<QFutureWatcher<QJsonObject>*>(sender()));
    const PendingKoboOpen p = m_pending;

    // A check that failed (no key login, device away) settles the question
    // as surely as one that found the fix.
    const bool checked =
        textOf(result, "status") != QLatin1String("failed") && result.value(QLatin1String("code")).toInt(-1) == 0;
    // A missing code reads as -1, so an empty result does not count as a finished check and the
    // book is simply opened. With code 0 and no "installed" member the fix counts as absent. Until
    // answerHandoff is called, m_handoffCheckStarted stays set and m_pending stays in place.
    if (checked && !result.value(QLatin1String("installed")).toBool(false)) {
        emit handoffOffer(p.ip);
        return;
    }
    settleHandoff();
    proceedOpenKobo(p.id, p.title, p.author, p.ip);
}

void LorvaneStore::answerHandoff(bool install)
{
    const PendingKoboOpen p = m_pending;
    // A refusal settles the question for good, just as an install does.
    if (!install) {
        settleHandoff();
        proceedOpenKobo(p.id, p.title, p.author, p.ip);
        return;
    }
    deviceStatus(QStringLiteral("Installing Kobo stacking fix…"));
    auto* watcher = new QFutureWatcher<QJsonObject>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, &LorvaneStore::onHandoffEnsured);
    const QString ip = p.ip;
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [ip] { return koboInstallStackingFix(ip); }));
}

void LorvaneStore::onHandoffEnsured()
{
    const QJsonObject result = takeResult(dynamic_cast<QFutureWatcher<QJsonObject>*>(sender()));
    const PendingKoboOpen p = m_pending;

    // Asked once: a failed install is not offered again either.
    settleHandoff();
    const QString state = textOf(result, "state");
    if (state == QLatin1String("installed") || state == QLatin1String("already")) {
        deviceStatus(QStringLiteral("Stacking fix installed"), true);
    } else {
        // A call that failed as a whole explains itself in "message"; one that ran but did not
        // reach an installed state is described by its "output".
        const QString detail =
            textOf(result, "status") == QLatin1String("failed") ? textOf(result, "message") : textOf(result, "output");
        deviceStatus(
            QStringLiteral("Stacking fix install failed: %1").arg(leadingCharacters(detail, InstallDetailCut)));
    }
    // The book opens whether the install worked or not.
    proceedOpenKobo(p.id, p.title, p.author, p.ip);
}

// Clearing the started flag does not let another check begin, because koboHandoffPromptDone now
// satisfies the same test in openOnKobo. Saving at once makes the answer outlast this run.
void LorvaneStore::settleHandoff()
{
    m_handoffCheckStarted = false;
    m_settings.koboHandoffPromptDone = true;
    saveSettings(m_settings);
}

void LorvaneStore::proceedOpenKobo(qint64 id, const QString& title, const QString& author, const QString& ip)
{
    deviceStatus(QStringLiteral("Opening “%1” on Kobo…").arg(title));
    // The task gets a copy taken before it starts, so a later setSettings neither changes an open
    // under way nor touches data the pool thread is reading.
    const AppSettings settings = m_settings;
    auto* watcher = new QFutureWatcher<QJsonObject>(this);
    // Several opens can be under way, each with its own watcher, so the book travels in the lambda
    // and not in a member.
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, id, title] { openOnKoboFinished(watcher, id, title); });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [settings, ip, title, author, id] {
        return koboOpenBook(settings, ip, title, author, id);
    }));
}

void LorvaneStore::openOnKoboFinished(QFutureWatcher<QJsonObject>* watcher, qint64 id, const QString& title)
{
    const QJsonObject outcome = takeResult(watcher);
    // "missing" and "ambiguous" share one status line; the outcome object still tells them apart.
    const QString status = textOf(outcome, "status");
    if (status == QLatin1String("opened"))
        deviceStatus(QStringLiteral("Opened on Kobo: %1").arg(title), true);
    else if (status == QLatin1String("missing") || status == QLatin1String("ambiguous"))
        deviceStatus(QStringLiteral("Not on Kobo: %1").arg(title));
    else
        deviceStatus(
            QStringLiteral("Kobo failed: %1").arg(leadingCharacters(textOf(outcome, "message"), OutcomeMessageCut)));
    // Sent after success and failure alike, with the core's message uncut.
    emit koboOutcome(withBook(outcome, id, title));
}

void LorvaneStore::syncOnKobo(qlonglong id, const QString& title)
{
    deviceStatus(QStringLiteral("Syncing “%1” to Kobo…").arg(title));
    // An empty address goes to the core, which answers "missing ip".
    const QString ip = activeKoboIp();
    const AppSettings settings = m_settings;
    auto* watcher = new QFutureWatcher<QJsonObject>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, id, title] { syncOnKoboFinished(watcher, id, title); });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(),
                                         [settings, ip, id] { return koboSyncBook(settings, ip, id); }));
}

// Only "opened" is a success here. Any other status, including the answer to an empty address,
// becomes a failure line with the core's message.
void LorvaneStore::syncOnKoboFinished(QFutureWatcher<QJsonObject>* watcher, qint64 id, const QString& title)
{
    const QJsonObject outcome = takeResult(watcher);
    if (textOf(outcome, "status") == QLatin1String("opened"))
        deviceStatus(QStringLiteral("Opened on Kobo: %1").arg(title), true);
    else
        deviceStatus(
            QStringLiteral("Kobo failed: %1").arg(leadingCharacters(textOf(outcome, "message"), OutcomeMessageCut)));
    emit koboOutcome(withBook(outcome, id, title));
}
