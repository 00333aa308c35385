#pragma once

#include <QJsonObject>
#include <QString>

struct AppSettings;

// The GUI's side of the core's device calls. Each makes one blocking core
// call on the calling thread (a pool thread, never the GUI thread) and turns
// the answer into an outcome object; a call that fails as a whole gives
// {"code":-1,"message":<error>,"status":"failed"}, so readers need no second
// error path. The settings are the caller's copy.

// The stacking-fix check: {"code","installed","output"} or a failed outcome.
QJsonObject koboStackingFixStatus(const QString& ip);
// The stacking-fix install: {"output","state"} or a failed outcome.
QJsonObject koboInstallStackingFix(const QString& ip);
// Opens a library book on the device; the library source lets the core
// find the book's file and predicted path.
QJsonObject koboOpenBook(const AppSettings& settings, const QString& ip, const QString& title, const QString& author,
                         qint64 bookId);
// Sends a library book to the device and opens it there.
QJsonObject koboSyncBook(const AppSettings& settings, const QString& ip, qint64 bookId);
// The first `count` characters of a message for a status line, never half
// of a surrogate pair.
QString leadingCharacters(const QString& text, int count);

// The object of a device call's result text, which it hands back to the core.
QJsonObject koboOutcomeObject(const char* result);
