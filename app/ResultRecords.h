#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMetaType>
#include <QString>

// The GUI's copies of the core's result rows. Rows are read leniently: a
// missing member, or one of another JSON type, gives the field's default.

struct BookItem {
    qint64 id = -1;
    QString title;
    QString author;
    QString path; // the book's location; also its cover key
    QString coverHash;
    bool hasCover = false;
    QString authorSort;
    QString timestamp;
    QString series;
    double seriesIndex = 0;
    QString tags;
};

// An author or a series.
struct GroupItem {
    qint64 id = -1;
    QString name;
    QString countText;     // "12 books"
    QString firstBookPath; // the book whose cover stands for the group
};

struct TagItem {
    qint64 id = -1;
    QString name;
    QString countText;
};

struct DetailItem {
    qint64 id = -1;
    QString title;
    QString author;
    QString series;
    double seriesIndex = 0;
    QString comments;
    QString tags;
    QString publisher;
    QString isbn;
};

Q_DECLARE_METATYPE(DetailItem)

BookItem bookItemFromJson(const QJsonObject& row);
GroupItem groupItemFromJson(const QJsonObject& row);
TagItem tagItemFromJson(const QJsonObject& row);
DetailItem detailItemFromJson(const QJsonObject& row);

// A payload that is not an array gives an empty list.
QList<BookItem> bookItemsFromJson(const QJsonValue& payload);
QList<GroupItem> groupItemsFromJson(const QJsonValue& payload);
QList<TagItem> tagItemsFromJson(const QJsonValue& payload);
