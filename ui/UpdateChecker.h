#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

// The three addresses of the maker's site that a check uses.
struct UpdateAddresses {
    QString versionText;
    QString downloadPage;
    QString changelogPage;

    // The build's addresses, unless replaced with setCurrent.
    static UpdateAddresses current();
    // Used by checks started afterwards; tests point them at a local server.
    static void setCurrent(const UpdateAddresses& addresses);
};

// Fetches the published version text and offers the download page when it
// differs from the running version. A silent check shows only that offer;
// a check the user asked for also tells "up to date" and every failure.
// Whatever is not a short version number (a captive portal's page, an empty
// answer) counts as a failure; a body is read as it arrives and the transfer
// stopped once it is, or is announced as, longer than 1 KiB.
class UpdateChecker : public QObject {
    Q_OBJECT

public:
    explicit UpdateChecker(QObject* parent = nullptr);
    ~UpdateChecker() override;

    // Starts one request and returns at once; its boxes use `parent`. The
    // answer is dropped when this checker, or the parent, is gone by then.
    void check(QWidget* parent, bool silent);

    // True for digits separated by single dots, at most MaxVersionLength
    // characters.
    static bool isVersionText(const QString& text);
    static constexpr int MaxVersionLength = 32;

private:
    // `body` is what was read as it arrived; `overLimit` when the transfer
    // was stopped for being longer than a version text.
    void onReply(QNetworkReply* reply, QByteArray body, bool overLimit, QWidget* parent, bool silent,
                 const UpdateAddresses& addresses);

    QNetworkAccessManager* manager = nullptr;
};
