/*
 * Reads JSON lists of books, groups and tags straight from UTF-16 text into item lists, without
 * building a JSON tree first. A RowsPass walks the outer array, a Reader takes the tokens, and a
 * fields struct stores each member and completes the record in finish(). Text the Reader refuses
 * is not yet an error: the partial rows are dropped and the whole text goes through QJsonDocument
 * instead. The same pass serves the calls that read everything at once and IncrementalRows, which
 * reads in slices under a time budget and keeps its text, position and rows between calls.
 */
#include "JsonRowsReader.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <variant>

#include "JsonTextRules.h"
#include "RecordFields.h"

namespace {

// Deeper nesting is left to Qt's parser, which has its own limit.
constexpr int MaxDepth = 64;

// A member name against an ASCII name, without Qt's general comparison.
template <std::size_t Size>
bool is(QStringView name, const char16_t (&expected)[Size])
{
    // Size counts the closing zero of the literal: u"id" has Size 3 and two units to compare. The
    // length is tested first, so the comparison stays inside the name.
    return name.size() == qsizetype(Size - 1) && std::equal(name.utf16(), name.utf16() + Size - 1, expected);
}

// A pull reader over JSON text in UTF-16. Every method returns false on
// text it does not take, and the whole read is then left to Qt's parser.
class Reader {
public:
    // Keeps only pointers into the text, which must stay alive and unchanged while the reader is
    // used.
    explicit Reader(QStringView text)
        : m_p(text.utf16())
        , m_end(text.utf16() + text.size())
    {
    }

    bool atEnd() const { return m_p == m_end; }
    bool peek(char16_t c) const { return m_p != m_end && *m_p == c; }

    void space()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t'))
            ++m_p;
    }

    // Steps over white space even when the character then does not match, so a failed take() may
    // still have moved the reader.
    bool take(char16_t c)
    {
        space();
        if (m_p == m_end || *m_p != c)
            return false;
        ++m_p;
        return true;
    }

    // Steps over the next token when it is `c`.
    bool next(char16_t c)
    {
        space();
        if (m_p != m_end && *m_p == c) {
            ++m_p;
            return true;
        }
        return false;
    }

    // A string at the reader; its text goes to `out` unless that is null.
    bool string(QString* out)
    {
        space();
        if (m_p == m_end || *m_p != '"')
            return false;
        const char16_t* start = ++m_p;
        QString decoded;
        bool escaped = false;
        for (;;) {
            // A run of characters that stand for themselves.
            const char16_t* run = m_p;
            while (m_p != m_end) {
                const char16_t c = *m_p;
                // Plain units below the surrogates are passed here without a call; control
                // characters, the quote and the backslash fall through to the tests below.
                if (c >= 0x20 && c < 0xD800 && c != '"' && c != '\\') {
                    ++m_p;
                    continue;
                }
                // wide() moves the reader past the character itself, so the test after it looks at
                // the unit that follows.
                if (c >= 0xD800 && !wide())
                    return false;
                if (m_p == m_end || *m_p < 0x20 || *m_p == '"' || *m_p == '\\')
                    break;
            }
            // A string that runs into the end of the text or holds a raw control character is
            // refused.
            if (m_p == m_end || *m_p < 0x20)
                return false;
            if (*m_p == '"') {
                if (out) {
                    // With an escape, `decoded` already holds all text up to the last one and only
                    // the final run is missing. Without one, the text between the quotes is copied
                    // in one go.
                    if (escaped)
                        *out = decoded.append(QStringView(run, m_p - run));
                    else
                        *out = QString(reinterpret_cast<const QChar*>(start), m_p - start);
                }
                ++m_p;
                return true;
            }
            // A backslash.
            if (out)
                decoded.append(QStringView(run, m_p - run));
            escaped = true;
            ++m_p;
            // Without an output the escape is still checked, so a skipped string must be as well
            // formed as a stored one.
            if (!escape(out ? &decoded : nullptr))
                return false;
        }
    }

    // A member name, as a view of the text when it holds no escape.
    bool key(QStringView& name, QString& buffer)
    {
        space();
        if (m_p == m_end || *m_p != '"')
            return false;
        const char16_t* start = m_p + 1;
        // The quick path takes names of printable ASCII without a backslash. The reader moves only
        // once the closing quote is found, so giving up here costs nothing but a second scan.
        for (const char16_t* c = start; c != m_end; ++c) {
            if (*c == '"') {
                if (std::all_of(start, c, [](char16_t u) { return u >= 0x20 && u < 0x7F && u != '\\'; })) {
                    name = QStringView(start, c - start);
                    m_p = c + 1;
                    return take(':');
                }
                break;
            }
            if (*c == '\\' || *c < 0x20 || *c >= 0x7F)
                break;
        }
        // The reader still stands on the opening quote, so string() reads the name from its start.
        // The name is then a view of the buffer and holds only until the buffer is written again.
        if (!string(&buffer))
            return false;
        name = buffer;
        return take(':');
    }

    // A number as Qt's parser keeps it: a whole number that fits 64 bits as
    // an integer, any other as a double.
    bool number(QJsonValue& out)
    {
        space();
        const char16_t* start = m_p;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end || !isJsonDigit(*m_p))
            return false;
        // A leading zero stands alone: of 012 only the 0 is taken, and the caller then fails on
        // the 1 where it expects a comma or a closing bracket.
        if (*m_p == '0')
            ++m_p;
        else
            while (m_p != m_end && isJsonDigit(*m_p))
                ++m_p;
        // Counts the minus sign too, so -42 has size 3.
        const qsizetype intSize = m_p - start;
        bool plain = true;
        if (m_p != m_end && *m_p == '.') {
            plain = false;
            ++m_p;
            if (m_p == m_end || !isJsonDigit(*m_p))
                return false;
            while (m_p != m_end && isJsonDigit(*m_p))
                ++m_p;
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            plain = false;
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (m_p == m_end || !isJsonDigit(*m_p))
                return false;
            while (m_p != m_end && isJsonDigit(*m_p))
                ++m_p;
        }
        // Eighteen digits reach at most 999999999999999999, which is below the 64-bit limit of
        // about 9.22e18, so the sum cannot overflow. For -42 it goes 4, then 42, and is negated at
        // the end.
        if (plain && intSize <= 18) {
            qint64 value = 0;
            for (const char16_t* c = *start == '-' ? start + 1 : start; c != m_p; ++c)
                value = value * 10 + (*c - '0');
            out = QJsonValue(*start == '-' ? -value : value);
            return true;
        }
        // Longer tokens are left to Qt.
        char buffer[64];
        if (m_p - start > qsizetype(sizeof(buffer)))
            return false;
        for (const char16_t* c = start; c != m_p; ++c)
            buffer[c - start] = static_cast<char>(*c);
        // Wraps the buffer without copying it, which is enough because both end with this call.
        const QByteArray token = QByteArray::fromRawData(buffer, m_p - start);
        bool ok = false;
        // Nineteen digits may or may not fit: 9223372036854775807 stays an integer, while
        // 9223372036854775808 fails the conversion and goes on as a double.
        if (plain) {
            const qlonglong integer = token.toLongLong(&ok);
            if (ok) {
                out = QJsonValue(integer);
                return true;
            }
        }
        const double real = token.toDouble(&ok);
        // An exponent too large for a double, as in 1e999, clears `ok`, so such text is refused
        // too.
        if (!ok)
            return false;
        out = QJsonValue(real);
        return true;
    }

    // Checks only the letters of the word. In nullx the x is left over, and the caller fails on it
    // when it looks for a comma or a closing bracket. After a mismatch the reader may stand inside
    // the word.
    bool literal(const char* word)
    {
        space();
        for (const char* w = word; *w; ++w, ++m_p)
            if (m_p == m_end || *m_p != static_cast<char16_t>(*w))
                return false;
        return true;
    }

    // Any value, checked and passed over.
    bool skip(int depth)
    {
        space();
        if (m_p == m_end)
            return false;
        switch (*m_p) {
        case '"':
            return string(nullptr);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        case '[':
            // Bounds the recursion, since each nested array or object calls skip() once more.
            // Depth 1 is an element of the outer array, and a container met at depth 64 is
            // refused.
            if (depth >= MaxDepth)
                return false;
            ++m_p;
            if (next(']'))
                return true;
            do {
                if (!skip(depth + 1))
                    return false;
            } while (next(','));
            return take(']');
        case '{': {
            if (depth >= MaxDepth)
                return false;
            ++m_p;
            if (next('}'))
                return true;
            // Each level has its own name and buffer, so a nested object leaves the names of the
            // outer one alone.
            QStringView name;
            QString buffer;
            do {
                if (!key(name, buffer) || !skip(depth + 1))
                    return false;
            } while (next(','));
            return take('}');
        }
        // Whatever starts no other kind of value must be a number; number() refuses the rest, such
        // as the bracket after a trailing comma.
        default: {
            QJsonValue ignored;
            return number(ignored);
        }
        }
    }

    // The value of a text member: a string, or the empty text for any other.
    bool text(QString& out, int depth)
    {
        space();
        if (peek('"'))
            return string(&out);
        // Clears what an earlier member of the same name left, so the last one counts: a title
        // given as "a" and then as null ends up empty.
        out = QString();
        return skip(depth);
    }

    // The value of a number member: a number, or null for any other.
    bool numberValue(QJsonValue& out, int depth)
    {
        space();
        // A minus or a digit can only begin a number, so a malformed one fails the read instead of
        // counting as null.
        if (m_p != m_end && (*m_p == '-' || isJsonDigit(*m_p)))
            return number(out);
        out = QJsonValue();
        return skip(depth);
    }

    // The value of a flag member: 1 or 0 for a boolean, -1 for any other.
    bool flag(int& out, int depth)
    {
        space();
        if (peek('t')) {
            out = 1;
            return literal("true");
        }
        if (peek('f')) {
            out = 0;
            return literal("false");
        }
        // Also undoes an earlier true or false of the same name, so the record falls back to its
        // rule for a missing flag.
        out = -1;
        return skip(depth);
    }

    // Book tags: the non-empty texts of an array joined with ", ", else the
    // value as a text.
    bool tags(QString& out, int depth)
    {
        space();
        if (!peek('['))
            return text(out, depth);
        // The same limit as in skip(), repeated here because this array is opened without it.
        if (depth >= MaxDepth)
            return false;
        ++m_p;
        out = QString();
        if (next(']'))
            return true;
        bool first = true;
        do {
            space();
            if (peek('"')) {
                QString name;
                if (!string(&name))
                    return false;
                // Empty texts are passed over before the separator is written, and elements that
                // are no strings add nothing: ["", "a", 3, "b"] gives "a, b".
                if (!name.isEmpty()) {
                    if (!first)
                        out.append(QLatin1String(", "));
                    out.append(name);
                    first = false;
                }
            } else if (!skip(depth + 1)) {
                return false;
            }
        } while (next(','));
        return take(']');
    }

private:
    // A character from U+D800 up at the reader: a whole surrogate pair or a
    // character of the upper plane; lone halves and noncharacters are left
    // to Qt, which reads the text as UTF-8.
    bool wide()
    {
        const char16_t c = *m_p;
        // From U+E000 up one unit is a whole character; below that the unit is half of a pair.
        if (c >= 0xE000) {
            if (isJsonNonCharacter(c))
                return false;
            ++m_p;
            return true;
        }
        // The pair must begin with a high half and have a low half right after it; the length is
        // tested before the second unit is read.
        if (c > 0xDBFF || m_end - m_p < 2 || m_p[1] < 0xDC00 || m_p[1] > 0xDFFF)
            return false;
        // Each half carries ten bits. For D83D DE00 that is 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        const char32_t code = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (m_p[1] - 0xDC00);
        if (isJsonNonCharacter(code))
            return false;
        m_p += 2;
        return true;
    }

    bool hex4(char16_t& unit) { return readJsonHex4(m_p, m_end, unit); }

    // After a backslash.
    bool escape(QString* out)
    {
        // The text may end right after the backslash, so this comes before the switch reads a unit
        // and steps over it.
        if (m_p == m_end)
            return false;
        char16_t unit = 0;
        switch (*m_p++) {
        case '"':
            unit = '"';
            break;
        case '\\':
            unit = '\\';
            break;
        case '/':
            unit = '/';
            break;
        case 'b':
            unit = 0x08;
            break;
        case 'f':
            unit = 0x0C;
            break;
        case 'n':
            unit = 0x0A;
            break;
        case 'r':
            unit = 0x0D;
            break;
        case 't':
            unit = 0x09;
            break;
        case 'u': {
            // An escaped zero, a low half without its high half and a noncharacter are refused
            // here, which leaves the whole text to Qt.
            if (!hex4(unit) || unit == 0 || (unit >= 0xDC00 && unit <= 0xDFFF) || isJsonNonCharacter(unit))
                return false;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                char16_t low = 0;
                // A high half needs a second escape straight after it: a backslash, a u and four
                // digits, six units in all.
                if (m_end - m_p < 6 || m_p[0] != '\\' || m_p[1] != 'u')
                    return false;
                m_p += 2;
                if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                    return false;
                // Neither half tells whether the pair is a noncharacter, so the joined code is
                // tested, by the same sum as in wide().
                if (isJsonNonCharacter(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00)))
                    return false;
                if (out) {
                    out->append(QChar(unit));
                    out->append(QChar(low));
                }
                return true;
            }
            break;
        }
        default:
            return false;
        }
        if (out)
            out->append(QChar(unit));
        return true;
    }

    const char16_t* m_p;
    const char16_t* m_end;
};

// Each record type says how its members are read and what the record is
// once all of them were seen.

struct BookRowFields {
    BookItem item;
    // Three states: 1 and 0 for a boolean that was read, -1 while there is none. finish() needs to
    // tell a false from a missing flag.
    int hasCover = -1;

    // Must take the value whatever the name is, because the caller goes on at the comma or brace
    // after it. Names may come in any order and may be missing, in which case the field keeps its
    // default.
    bool member(QStringView name, Reader& reader, int depth)
    {
        if (is(name, u"id")) {
            QJsonValue value;
            if (!reader.numberValue(value, depth))
                return false;
            item.id = recordInteger(value, -1);
            return true;
        }
        if (is(name, u"title"))
            return reader.text(item.title, depth);
        if (is(name, u"author"))
            return reader.text(item.author, depth);
        if (is(name, u"path"))
            return reader.text(item.path, depth);
        if (is(name, u"cover_hash"))
            return reader.text(item.coverHash, depth);
        if (is(name, u"has_cover"))
            return reader.flag(hasCover, depth);
        if (is(name, u"author_sort"))
            return reader.text(item.authorSort, depth);
        if (is(name, u"timestamp"))
            return reader.text(item.timestamp, depth);
        if (is(name, u"series"))
            return reader.text(item.series, depth);
        if (is(name, u"series_index")) {
            QJsonValue value;
            if (!reader.numberValue(value, depth))
                return false;
            item.seriesIndex = recordNumber(value, 0);
            return true;
        }
        if (is(name, u"tags"))
            return reader.tags(item.tags, depth);
        // Members the record does not use are still checked in full, so an error inside one sends
        // the text to Qt.
        return reader.skip(depth);
    }

    BookItem finish()
    {
        // A boolean wins over the hash: has_cover false with a hash gives no cover, while a
        // missing or null has_cover with a hash gives one. This waits for finish() because either
        // member may come first.
        item.hasCover = hasCover >= 0 ? hasCover == 1 : !item.coverHash.isEmpty();
        // Moves the record out, so finish() is called once per fields object; element() makes a
        // new one for each row.
        return std::move(item);
    }
};

// Group and tag rows share their members; a tag keeps no cover path.
template <typename Item, bool WithPath>
struct CountRowFields {
    Item item;
    // Kept as a JSON value until finish(), which makes the text from it even when the member was
    // missing and this is still null.
    QJsonValue count;

    bool member(QStringView name, Reader& reader, int depth)
    {
        if (is(name, u"id")) {
            QJsonValue value;
            if (!reader.numberValue(value, depth))
                return false;
            item.id = recordInteger(value, -1);
            return true;
        }
        if (is(name, u"name"))
            return reader.text(item.name, depth);
        if (is(name, u"book_count"))
            return reader.numberValue(count, depth);
        // Compiled only for items with a path, so the tag item needs no such field. For tags the
        // member falls through to skip().
        if constexpr (WithPath) {
            if (is(name, u"first_book_path"))
                return reader.text(item.firstBookPath, depth);
        }
        return reader.skip(depth);
    }

    Item finish()
    {
        item.countText = recordCountText(count);
        return std::move(item);
    }
};

using GroupRowFields = CountRowFields<GroupItem, true>;
using TagRowFields = CountRowFields<TagItem, false>;

// The rows of one list, read element by element; `step` can stop between
// two elements and go on later.
template <typename Fields, typename Item>
class RowsPass {
public:
    enum class Status { Reading, Done, LeftToQt };

    explicit RowsPass(QStringView text)
        : m_text(text)
        , m_reader(text)
    {
    }

    // Reads up to `limit` more elements (all when negative).
    Status step(QList<Item>& items, qsizetype limit)
    {
        // Only the first call opens the array; later calls go on where the reader stopped.
        if (!m_started) {
            m_started = true;
            // An object, or an array with white space around it, goes to Qt at once. Because the
            // last character must be the bracket, atEnd() can be tested right after it without
            // skipping space.
            if (m_text.isEmpty() || m_text.front() != u'[' || m_text.back() != u']')
                return Status::LeftToQt;
            m_reader.take('[');
            // A guess from the usual size of a row, to grow the list rarely.
            items.reserve(m_text.size() / 160);
            if (m_reader.next(']'))
                return m_reader.atEnd() ? Status::Done : Status::LeftToQt;
        }
        for (qsizetype read = 0; limit < 0 || read < limit; ++read) {
            if (!element(items))
                return Status::LeftToQt;
            // Without a comma the list has to end here, and nothing may follow the bracket. After
            // a comma another element is due, so [1,] fails on the next one.
            if (!m_reader.next(','))
                return m_reader.take(']') && m_reader.atEnd() ? Status::Done : Status::LeftToQt;
        }
        // The comma after the last element is already taken, so the next call begins at an
        // element.
        return Status::Reading;
    }

private:
    // Appends exactly one row or fails. A failure may come in the middle of a record, which is
    // then not appended, but the rows before it stay in the list for the caller to clear.
    bool element(QList<Item>& items)
    {
        m_reader.space();
        Fields fields;
        if (m_reader.peek('{')) {
            m_reader.take('{');
            if (!m_reader.next('}')) {
                do {
                    // The record is at depth 1 inside the outer array, so its members' values are
                    // at depth 2.
                    if (!m_reader.key(m_name, m_nameBuffer) || !fields.member(m_name, m_reader, 2))
                        return false;
                } while (m_reader.next(','));
                if (!m_reader.take('}'))
                    return false;
            }
        } else if (!m_reader.skip(1)) {
            return false;
        }
        // An element that is no object gives a record of defaults.
        items.append(fields.finish());
        return true;
    }

    // A view, as the reader is: the pass does not own the text and must not outlive it.
    QStringView m_text;
    Reader m_reader;
    bool m_started = false;
    QStringView m_name;
    QString m_nameBuffer;
};

template <typename Fields, typename Item>
bool readRows(QStringView text, QList<Item>& items)
{
    items.clear();
    RowsPass<Fields, Item> pass(text);
    // Without a limit the pass never stops halfway, so whatever is not Done was refused.
    if (pass.step(items, -1) == RowsPass<Fields, Item>::Status::Done)
        return true;
    // Drops the rows read before the refusal, so a false result comes with an empty list.
    items.clear();
    return false;
}

// What Qt's parser and the readers over parsed JSON make of the text.
template <typename Item>
bool readWithQt(QStringView text, QList<Item>& items, QList<Item> (*read)(const QJsonValue&))
{
    // The list may hold rows from a pass that was refused later in the text. They go first,
    // because Qt reads everything again from the start.
    items.clear();
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    if (document.isNull())
        return false;
    // A parsed document is handed on either as an array or as an object, and the reader for the
    // record type decides what rows an object gives.
    items = read(document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
    return true;
}

} // namespace

bool readBookItemsOnePass(QStringView text, QList<BookItem>& items)
{
    return readRows<BookRowFields>(text, items);
}

bool readGroupItemsOnePass(QStringView text, QList<GroupItem>& items)
{
    return readRows<GroupRowFields>(text, items);
}

bool readTagItemsOnePass(QStringView text, QList<TagItem>& items)
{
    return readRows<TagRowFields>(text, items);
}

bool bookItemsFromJsonText(QStringView text, QList<BookItem>& items)
{
    // The second read runs only when the first refuses the text, so the result is false only when
    // Qt cannot parse it either.
    return readBookItemsOnePass(text, items) || readWithQt(text, items, bookItemsFromJson);
}

bool groupItemsFromJsonText(QStringView text, QList<GroupItem>& items)
{
    return readGroupItemsOnePass(text, items) || readWithQt(text, items, groupItemsFromJson);
}

bool tagItemsFromJsonText(QStringView text, QList<TagItem>& items)
{
    return readTagItemsOnePass(text, items) || readWithQt(text, items, tagItemsFromJson);
}

// Holds all that lasts between two steps. Only the list that matches `records` is filled; the
// other two stay empty.
struct IncrementalRows::State {
    using BookPass = RowsPass<BookRowFields, BookItem>;
    using GroupPass = RowsPass<GroupRowFields, GroupItem>;
    using TagPass = RowsPass<TagRowFields, TagItem>;

    Records records;
    // Declared before the pass because members are initialised in this order, and the pass points
    // into this text, not into the constructor's argument.
    QString text;
    std::variant<BookPass, GroupPass, TagPass> pass;
    QList<BookItem> books;
    QList<GroupItem> groups;
    QList<TagItem> tags;
    bool done = false;
    bool parsed = false;

    // The alternative chosen here later tells slice() which list and which Qt reader belong to the
    // text.
    static std::variant<BookPass, GroupPass, TagPass> passFor(Records records, QStringView text)
    {
        switch (records) {
        case Records::Groups:
            return GroupPass(text);
        case Records::Tags:
            return TagPass(text);
        case Records::Books:
            break;
        }
        return BookPass(text);
    }

    State(Records kind, QString payload)
        : records(kind)
        , text(std::move(payload))
        , pass(passFor(kind, text))
    {
    }

    // One slice; true when the text is read to its end.
    template <typename Pass, typename Item>
    bool slice(Pass& rows, QList<Item>& items, QList<Item> (*read)(const QJsonValue&), qsizetype limit)
    {
        switch (rows.step(items, limit)) {
        case Pass::Status::Reading:
            return false;
        case Pass::Status::Done:
            parsed = true;
            return true;
        case Pass::Status::LeftToQt:
            // Qt reads the whole text in this one slice, whatever the limit, and replaces the rows
            // gathered so far. The text counts as read to its end even when this fails; `parsed`
            // then stays false.
            parsed = readWithQt(text, items, read);
            return true;
        }
        return true;
    }

    bool slice(qsizetype limit)
    {
        if (auto* rows = std::get_if<BookPass>(&pass))
            return slice(*rows, books, bookItemsFromJson, limit);
        if (auto* rows = std::get_if<GroupPass>(&pass))
            return slice(*rows, groups, groupItemsFromJson, limit);
        return slice(std::get<TagPass>(pass), tags, tagItemsFromJson, limit);
    }
};

IncrementalRows::IncrementalRows(Records records, QString payloadJson)
    : m_state(std::make_unique<State>(records, std::move(payloadJson)))
{
}

// Defined here because deleting State through the unique_ptr needs its full definition.
IncrementalRows::~IncrementalRows() = default;

IncrementalRows::Records IncrementalRows::records() const
{
    return m_state->records;
}

// Returns true once the text is finished, and on every call after that. With a budget of 0 it
// still reads one slice, so repeated calls always get to the end. A list of 800 rows takes two
// slices: 500 rows, then the other 300 and the closing bracket.
bool IncrementalRows::step(int budgetMs)
{
    if (m_state->done)
        return true;
    // Rows between two looks at the clock.
    constexpr qsizetype RowsPerCheck = 500;
    QElapsedTimer timer;
    timer.start();
    do {
        // A negative budget lifts the row limit, so the first slice finishes the text and the
        // clock is not asked.
        if (m_state->slice(budgetMs < 0 ? -1 : RowsPerCheck)) {
            m_state->done = true;
            // The pass is replaced before the text is released, so no reader is left pointing into
            // it. Any kind of pass would do, since `done` keeps it from being used again.
            m_state->pass = State::BookPass(QStringView());
            m_state->text = QString();
            return true;
        }
    } while (timer.elapsed() < budgetMs);
    return false;
}

bool IncrementalRows::parsed() const
{
    // Tells something only after step() has returned true: it is false while reading as well as
    // after a failure.
    return m_state->parsed;
}

QList<BookItem>& IncrementalRows::books()
{
    // Gives the list itself, not a copy. Until step() returns true it may hold only the first
    // rows, and a later fallback to Qt can still replace them.
    return m_state->books;
}

QList<GroupItem>& IncrementalRows::groups()
{
    return m_state->groups;
}

QList<TagItem>& IncrementalRows::tags()
{
    return m_state->tags;
}
