/*
 * Turns JSON result rows into the GUI's item structs. The list readers share one template that
 * runs a row reader over each array element, and the row readers fetch members through small
 * helpers that supply a default for a missing or mistyped one. The number rules sit in the record
 * functions outside the anonymous namespace, so other readers can apply the same ones.
 */
#include "ResultRecords.h"

#include <QJsonArray>
#include <QStringList>

#include <cmath>
#include <limits>

#include "RecordFields.h"

namespace {

QString text(const QJsonObject& row, const char* key)
{
    return row.value(QLatin1String(key)).toString();
}

double number(const QJsonObject& row, const char* key, double fallback)
{
    return recordNumber(row.value(QLatin1String(key)), fallback);
}

qint64 integer(const QJsonObject& row, const char* key, qint64 fallback)
{
    return recordInteger(row.value(QLatin1String(key)), fallback);
}

QString countText(const QJsonObject& row)
{
    return recordCountText(row.value(QLatin1String("book_count")));
}

// Book rows carry tags as an array of names; other rows as one text.
QString tagsText(const QJsonValue& value)
{
    if (!value.isArray())
        return value.toString();
    // Elements that are empty or not strings are left out, so ["a", "", 3, "b"] becomes "a, b"
    // with no doubled separators.
    QStringList names;
    for (const QJsonValue& element : value.toArray()) {
        const QString name = element.toString();
        if (!name.isEmpty())
            names.append(name);
    }
    return names.join(QStringLiteral(", "));
}

template <typename Item, typename Reader>
QList<Item> itemsFromJson(const QJsonValue& payload, Reader read)
{
    QList<Item> items;
    if (!payload.isArray())
        return items;
    const QJsonArray rows = payload.toArray();
    items.reserve(rows.size());
    // An element that is not an object is read as an empty one and gives an item of defaults with
    // id -1, so the list has as many items as the array and positions match.
    for (const QJsonValue& row : rows)
        items.append(read(row.toObject()));
    return items;
}

} // namespace

// Whole numbers arrive exactly; others are cut toward zero.
qint64 recordInteger(const QJsonValue& value, qint64 fallback)
{
    if (!value.isDouble())
        return fallback;
    const double real = value.toDouble();
    if (real == std::trunc(real)) {
        const qint64 exact = value.toInteger(std::numeric_limits<qint64>::min());
        if (exact != std::numeric_limits<qint64>::min())
            return exact;
    }
    constexpr double limit = 9223372036854775807.0; // 2^63
    // Casting a double outside the qint64 range is undefined behaviour, so such values are clamped
    // first: 1e30 gives the largest qint64 and -1e30 the smallest. What remains is cut toward
    // zero, 2.7 to 2 and -2.7 to -2.
    if (real >= limit)
        return std::numeric_limits<qint64>::max();
    if (real <= -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(std::trunc(real));
}

double recordNumber(const QJsonValue& value, double fallback)
{
    return value.isDouble() ? value.toDouble() : fallback;
}

QString recordCountText(const QJsonValue& value)
{
    return QString::number(recordInteger(value, 0)) + QStringLiteral(" books");
}

BookItem bookItemFromJson(const QJsonObject& row)
{
    BookItem item;
    item.id = integer(row, "id", -1);
    item.title = text(row, "title");
    item.author = text(row, "author");
    item.path = text(row, "path");
    item.coverHash = text(row, "cover_hash");
    const QJsonValue hasCover = row.value(QLatin1String("has_cover"));
    // An explicit boolean wins, even over a cover hash that says otherwise; without one, a row has
    // a cover when its hash is not empty.
    item.hasCover = hasCover.isBool() ? hasCover.toBool() : !item.coverHash.isEmpty();
    item.authorSort = text(row, "author_sort");
    item.timestamp = text(row, "timestamp");
    item.series = text(row, "series");
    item.seriesIndex = number(row, "series_index", 0);
    item.tags = tagsText(row.value(QLatin1String("tags")));
    return item;
}

GroupItem groupItemFromJson(const QJsonObject& row)
{
    GroupItem item;
    item.id = integer(row, "id", -1);
    item.name = text(row, "name");
    item.countText = countText(row);
    item.firstBookPath = text(row, "first_book_path");
    return item;
}

TagItem tagItemFromJson(const QJsonObject& row)
{
    TagItem item;
    item.id = integer(row, "id", -1);
    item.name = text(row, "name");
    item.countText = countText(row);
    return item;
}

DetailItem detailItemFromJson(const QJsonObject& row)
{
    DetailItem item;
    item.id = integer(row, "id", -1);
    item.title = text(row, "title");
    item.author = text(row, "author");
    item.series = text(row, "series");
    item.seriesIndex = number(row, "series_index", 0);
    item.comments = text(row, "comments");
    item.tags = text(row, "tags");
    item.publisher = text(row, "publisher");
    item.isbn = text(row, "isbn");
    return item;
}

QList<BookItem> bookItemsFromJson(const QJsonValue& payload)
{
    return itemsFromJson<BookItem>(payload, bookItemFromJson);
}

QList<GroupItem> groupItemsFromJson(const QJsonValue& payload)
{
    return itemsFromJson<GroupItem>(payload, groupItemFromJson);
}

QList<TagItem> tagItemsFromJson(const QJsonValue& payload)
{
    return itemsFromJson<TagItem>(payload, tagItemFromJson);
}
