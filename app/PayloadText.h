#pragma once

#include <QByteArray>
#include <QString>

// Writes the "ok" payload of a result envelope as the compact JSON text
// QJsonDocument::toJson(Compact) gives it, straight from the envelope's text
// into UTF-16, without a parsed tree in between.
//
// It takes only an envelope of the form the core writes: exactly
// {"ok":<array or object>}, compact, members in ascending order, valid UTF-8.
// Anything else (an error, another member, spaces, keys out of order,
// escapes or numbers it cannot match exactly) gives false and leaves
// `payloadJson` alone, and the caller reads the envelope with Qt's parser.
bool compactPayloadText(const QByteArray& envelope, QString& payloadJson);
