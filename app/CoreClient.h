#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include "lorvane_ffi.h"

struct AppSettings;

// The GUI's side of the core's C boundary. Every text the core returns is
// passed here at once; these functions copy it and hand it straight back.

// Reads a result envelope and frees the text. True with the "ok" payload
// (whatever its type); false with the core's error text or the client's own
// ("ffi returned null", "bad ffi json: ...", "bad ffi envelope",
// "unknown ffi error"). Leaves untouched what it does not set.
bool parseEnvelope(const char* result, QJsonValue& payload, QString& error);

// parseEnvelope for a payload that travels on as text: true with the "ok"
// value as compact JSON text, exactly what compactJsonText(payload) gives;
// false with the same error text as parseEnvelope. The envelope the core
// writes is turned into the text directly, without a parsed tree.
bool parseEnvelopeText(const char* result, QString& payloadJson, QString& error);

// A JSON value as compact text, as QJsonDocument::toJson(Compact) writes it;
// a lone number, text or null as it would stand inside an array.
QString compactJsonText(const QJsonValue& value);

// A copy of a cover buffer, which is handed back to the core in every case.
QByteArray takeCoreBytes(lorvane_bytes bytes);

// The library-source configuration of every library call, as compact JSON
// with its members sorted. Equal settings give an equal text, which the core
// keys its database cache by.
QString librarySourceJson(const AppSettings& settings, bool fresh);
