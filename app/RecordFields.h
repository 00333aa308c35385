#pragma once

#include <QJsonValue>
#include <QString>

// How the record readers turn one member's value into a field, shared by the
// readers over parsed JSON and the one-pass readers over JSON text so the
// two cannot drift apart.

// A number, whole numbers exactly and others cut toward zero; anything else
// gives the fallback.
qint64 recordInteger(const QJsonValue& value, qint64 fallback);
// A number, or the fallback.
double recordNumber(const QJsonValue& value, double fallback);
// "%1 books" of a count read as recordInteger with 0.
QString recordCountText(const QJsonValue& value);
