#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <functional>

// Shared by the dialog tests: answering modal boxes that run their own event
// loop, and catching the links the program hands to the user's browser.
namespace dialogtest {

// Polls for a modal widget other than `ignore` and hands the first one found
// to `act`, once. The timer is a child of `owner`, so it stops with the test.
inline void whenModal(QObject* owner, const std::function<void(QWidget*)>& act, QWidget* ignore = nullptr)
{
    auto* timer = new QTimer(owner);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, ignore] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == ignore)
            return;
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start();
}

// What one message box said.
struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    Qt::TextFormat format = Qt::AutoText;
};

// Records every message box that shows up and presses its Ok button; any
// other modal dialog is recorded by title and rejected.
class BoxAnswerer : public QObject {
public:
    explicit BoxAnswerer(QWidget* ignore = nullptr)
        : m_ignore(ignore)
    {
        auto* timer = new QTimer(this);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == m_ignore)
                return;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen.append({box->windowTitle(), box->text(), box->icon(), box->textFormat()});
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                seen.append({dialog->windowTitle(), QString(), QMessageBox::NoIcon, Qt::AutoText});
                dialog->reject();
            }
        });
        timer->start();
    }

    QList<BoxSeen> seen;

private:
    QWidget* m_ignore;
};

// Stands in for the user's browser for the given URL schemes while it lives.
class UrlRecorder : public QObject {
    Q_OBJECT

public:
    explicit UrlRecorder(const QStringList& schemes = {QStringLiteral("http"), QStringLiteral("https"),
                                                       QStringLiteral("lorvane")})
        : m_schemes(schemes)
    {
        for (const QString& scheme : m_schemes)
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }
    ~UrlRecorder() override
    {
        for (const QString& scheme : m_schemes)
            QDesktopServices::unsetUrlHandler(scheme);
    }

    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.append(url); }

private:
    QStringList m_schemes;
};

} // namespace dialogtest
