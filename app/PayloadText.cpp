/*
 * Takes the payload out of a JSON envelope and writes it as compact UTF-16 text in a single pass,
 * without building a document. The writer moves one pointer through the input bytes and another
 * through a string sized beforehand, with a recursive descent over values that copies, rewrites or
 * refuses what it meets. Input that Qt's own reading and writing might turn into something else,
 * such as unsorted keys or spaces between tokens, is refused and not repaired. A refusal at any
 * depth ends the whole run, and the caller's string is then left as it was.
 */
#include "PayloadText.h"

#include <QLocale>

#include <cmath>
#include <cstring>

#include "JsonTextRules.h"

namespace {

// Deeper nesting is left to Qt's parser, which has its own limit.
constexpr int MaxDepth = 64;

// Takes values from 0 to 15 and gives lowercase digits, so 10 becomes 'a'.
char16_t hexDigit(unsigned value)
{
    return static_cast<char16_t>(value < 10 ? '0' + value : 'a' + value - 10);
}

// Good for one run: the pointers move forward and are never set back. It borrows the bytes of the
// envelope, which must outlive it.
class PayloadWriter {
public:
    PayloadWriter(const QByteArray& text)
        : m_in(reinterpret_cast<const uchar*>(text.constData()))
        , m_end(m_in + text.size())
    {
    }

    bool run(QString& payloadJson)
    {
        static constexpr char prefix[] = "{\"ok\":";
        constexpr qsizetype prefixSize = sizeof(prefix) - 1;
        // The prefix is 6 bytes, so at least 8 are asked for: one for the start of the payload and
        // one for the closing brace. That makes the reads of m_end[-1] and, further down, of *m_in
        // valid.
        if (m_end - m_in < prefixSize + 2 || std::memcmp(m_in, prefix, prefixSize) != 0 || m_end[-1] != '}')
            return false;
        m_in += prefixSize;
        --m_end; // the envelope's closing brace
        if (*m_in != '[' && *m_in != '{')
            return false;

        // Everything but a rewritten number comes out no longer than it went
        // in, so the room left always covers the input left.
        m_text.resize(m_end - m_in);
        m_out = reinterpret_cast<char16_t*>(m_text.data());
        // The payload must end exactly at the envelope's brace. A second member, as in
        // {"ok":[],"x":1}, leaves input over and is refused.
        if (!value(0) || m_in != m_end)
            return false;
        // Escapes and multi-byte characters shrink, so the unused tail is cut off before the text
        // is handed over.
        m_text.truncate(m_out - reinterpret_cast<const char16_t*>(m_text.constData()));
        payloadJson = std::move(m_text);
        return true;
    }

private:
    // Has no bounds check; it relies on the room left in m_text covering the input left, which
    // number() restores through grow().
    void put(char16_t c) { *m_out++ = c; }

    bool value(int depth)
    {
        if (m_in == m_end)
            return false;
        // Each branch starts at the value's first byte and ends just past its last. A space or a
        // stray bracket lands in number() and is refused there, which is why no whitespace between
        // tokens gets through.
        switch (*m_in) {
        case '{':
            return object(depth + 1);
        case '[':
            return array(depth + 1);
        case '"':
            return string();
        case 't':
            return literal("true", 4);
        case 'f':
            return literal("false", 5);
        case 'n':
            return literal("null", 4);
        default:
            return number();
        }
    }

    bool object(int depth)
    {
        // The outermost container has depth 1, so 64 nested levels pass and the 65th is refused.
        // This also bounds the recursion.
        if (depth > MaxDepth)
            return false;
        put(*m_in++);
        if (m_in != m_end && *m_in == '}') {
            put(*m_in++);
            return true;
        }
        const uchar* lastKey = nullptr;
        qsizetype lastKeySize = 0;
        for (;;) {
            const uchar* key = m_in + 1;
            if (!plainKey())
                return false;
            // Qt keeps one member per key in key order; text already so is
            // written as it stands.
            const qsizetype keySize = m_in - key - 1;
            // Keys must rise strictly. When one is the beginning of the other, the shorter has to
            // come first: "id" before "id2" passes, while "id2" before "id" and a repeated "id"
            // are refused. Comparing bytes is enough because plainKey lets only ASCII through.
            if (lastKey) {
                const int order = std::memcmp(lastKey, key, std::min(lastKeySize, keySize));
                if (order > 0 || (order == 0 && lastKeySize >= keySize))
                    return false;
            }
            lastKey = key;
            lastKeySize = keySize;
            if (m_in == m_end || *m_in != ':')
                return false;
            put(*m_in++);
            if (!value(depth))
                return false;
            if (m_in == m_end)
                return false;
            if (*m_in == '}') {
                put(*m_in++);
                return true;
            }
            if (*m_in != ',')
                return false;
            // After a comma the loop goes back to plainKey, so a trailing comma before the brace
            // is refused.
            put(*m_in++);
        }
    }

    bool array(int depth)
    {
        if (depth > MaxDepth)
            return false;
        put(*m_in++);
        if (m_in != m_end && *m_in == ']') {
            put(*m_in++);
            return true;
        }
        for (;;) {
            if (!value(depth) || m_in == m_end)
                return false;
            if (*m_in == ']') {
                put(*m_in++);
                return true;
            }
            if (*m_in != ',')
                return false;
            put(*m_in++);
        }
    }

    // A key of printable ASCII without escapes, copied as it stands.
    bool plainKey()
    {
        if (m_in == m_end || *m_in != '"')
            return false;
        put(*m_in++);
        while (m_in != m_end) {
            const uchar c = *m_in++;
            if (c == '"') {
                put(c);
                return true;
            }
            // Escapes would make the bytes differ from the key they stand for, and the order test
            // above works on the bytes.
            if (c < 0x20 || c >= 0x7F || c == '\\')
                return false;
            put(c);
        }
        return false;
    }

    bool literal(const char* word, qsizetype size)
    {
        if (m_end - m_in < size || std::memcmp(m_in, word, size) != 0)
            return false;
        for (qsizetype i = 0; i < size; ++i)
            put(*m_in++);
        return true;
    }

    bool number()
    {
        const uchar* start = m_in;
        if (m_in != m_end && *m_in == '-')
            ++m_in;
        if (m_in == m_end || !isJsonDigit(*m_in))
            return false;
        // A leading zero stands alone: in 012 only the 0 is taken, and the caller then refuses the
        // 1 as neither comma nor closing bracket.
        if (*m_in == '0')
            ++m_in;
        else
            while (m_in != m_end && isJsonDigit(*m_in))
                ++m_in;
        const qsizetype intSize = m_in - start;
        bool isInt = true;
        bool plain = true;
        if (m_in != m_end && *m_in == '.') {
            plain = false;
            ++m_in;
            if (m_in == m_end || !isJsonDigit(*m_in))
                return false;
            for (; m_in != m_end && isJsonDigit(*m_in); ++m_in)
                isInt = isInt && *m_in == '0';
        }
        if (m_in != m_end && (*m_in == 'e' || *m_in == 'E')) {
            plain = false;
            isInt = false;
            ++m_in;
            if (m_in != m_end && (*m_in == '+' || *m_in == '-'))
                ++m_in;
            if (m_in == m_end || !isJsonDigit(*m_in))
                return false;
            while (m_in != m_end && isJsonDigit(*m_in))
                ++m_in;
        }
        const qsizetype size = m_in - start;
        // A whole number that surely fits 64 bits comes out as it went in.
        const bool negativeZero = start[0] == '-' && start[1] == '0';
        // The 18 characters include a minus sign, and even eighteen nines stay below 2^63.
        // Negative zero is kept out because it has to be written as 0.
        if (plain && intSize <= 18 && !negativeZero) {
            for (const uchar* c = start; c != m_in; ++c)
                put(*c);
            return true;
        }
        // Otherwise as Qt reads and writes it: a whole number that fits
        // 64 bits stays an integer, everything else is a double.
        const QByteArray token = QByteArray::fromRawData(reinterpret_cast<const char*>(start), size);
        QByteArray written;
        bool ok = false;
        if (isInt) {
            // A token such as 5.0 still counts as whole here but is not accepted by toLongLong, so
            // it goes on as a double and comes out as 5.
            const qlonglong integer = token.toLongLong(&ok);
            if (ok)
                written = QByteArray::number(integer);
        }
        if (!ok) {
            const double real = token.toDouble(&ok);
            if (!ok)
                return false;
            constexpr double limit = 9223372036854775808.0; // 2^63
            // The upper bound is excluded because 2^63 itself does not fit qint64, while -2^63
            // does. Within the range 1e3 is written as 1000; 0.10 takes the last branch and
            // becomes 0.1.
            if (!std::isfinite(real))
                written = QByteArrayLiteral("null");
            else if (real == std::trunc(real) && real >= -limit && real < limit)
                written = QByteArray::number(static_cast<qint64>(real));
            else
                written = QByteArray::number(real, 'g', QLocale::FloatingPointShortest);
        }
        // 1e3 takes 3 bytes and 1000 needs 4, so the buffer grows by the difference before
        // anything is written.
        if (written.size() > size && !grow(written.size() - size))
            return false;
        for (const char c : std::as_const(written))
            put(static_cast<uchar>(c));
        return true;
    }

    bool grow(qsizetype extra)
    {
        // Resizing may move the buffer, so the write position is kept as an offset and turned back
        // into a pointer afterwards.
        const qsizetype used = m_out - reinterpret_cast<const char16_t*>(m_text.constData());
        m_text.resize(m_text.size() + extra + 64);
        m_out = reinterpret_cast<char16_t*>(m_text.data()) + used;
        return true;
    }

    // Writes a code unit of an escape the way Qt's writer escapes it.
    bool escapedUnit(char16_t u)
    {
        // Control characters get their short escape where there is one, so an escaped 000A becomes
        // \n. The others keep the four-digit form with lowercase digits: 001F gives u, 0, 0, 1, f
        // after the backslash.
        if (u < 0x20) {
            if (u == 0)
                return false; // left to Qt
            put('\\');
            switch (u) {
            case 0x08:
                put('b');
                break;
            case 0x0C:
                put('f');
                break;
            case 0x0A:
                put('n');
                break;
            case 0x0D:
                put('r');
                break;
            case 0x09:
                put('t');
                break;
            default:
                put('u');
                put('0');
                put('0');
                put(hexDigit(u >> 4));
                put(hexDigit(u & 0xF));
            }
            return true;
        }
        if (u == '"' || u == '\\') {
            put('\\');
            put(u);
            return true;
        }
        if (isJsonNonCharacter(u))
            return false;
        put(u);
        return true;
    }

    bool hex4(char16_t& unit) { return readJsonHex4(m_in, m_end, unit); }

    // Called with the backslash already read and nothing yet written for it, so each case writes
    // its complete output. An escaped slash loses its backslash; an unknown letter is refused.
    bool escape()
    {
        if (m_in == m_end)
            return false;
        const uchar e = *m_in++;
        switch (e) {
        case '"':
        case '\\':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
            put('\\');
            put(e);
            return true;
        case '/':
            put('/');
            return true;
        case 'u': {
            char16_t unit = 0;
            if (!hex4(unit))
                return false;
            // A low surrogate cannot come first, and a high one must be followed directly by an
            // escaped low one. Half a pair is refused.
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return false;
            if (unit < 0xD800 || unit > 0xDBFF)
                return escapedUnit(unit);
            char16_t low = 0;
            if (m_end - m_in < 6 || m_in[0] != '\\' || m_in[1] != 'u')
                return false;
            m_in += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF)
                return false;
            // The code point is needed only for the test below; the two units are written as they
            // came. D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
            const char32_t code = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (low - 0xDC00);
            if (isJsonNonCharacter(code))
                return false;
            put(unit);
            put(low);
            return true;
        }
        default:
            return false;
        }
    }

    // One UTF-8 sequence of two to four bytes, checked strictly.
    bool multiByte()
    {
        const uchar lead = *m_in;
        int more = 0;
        char32_t code = 0;
        // The smallest code point that needs this length. Bytes C0 AF decode to 0x2F, below 0x80,
        // and are refused as an overlong form.
        char32_t least = 0;
        if ((lead & 0xE0) == 0xC0) {
            more = 1;
            code = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            more = 2;
            code = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            more = 3;
            code = lead & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        // The lead byte and its followers must all lie before the end, so more + 1 bytes are
        // needed.
        if (m_end - m_in <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            const uchar next = m_in[i];
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            code = (code << 6) | (next & 0x3F);
        }
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || isJsonNonCharacter(code))
            return false;
        m_in += more + 1;
        // Code points past 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, which splits
        // into D83D and DE00. Four bytes in and two units out keep within the room.
        if (code >= 0x10000) {
            put(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            put(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            put(static_cast<char16_t>(code));
        }
        return true;
    }

    bool string()
    {
        put(*m_in++);
        for (;;) {
            if (m_in == m_end)
                return false;
            const uchar c = *m_in;
            if (c == '"') {
                put(*m_in++);
                return true;
            }
            // JSON allows control characters in strings only as escapes, so a raw one is refused.
            if (c < 0x20)
                return false;
            if (c == '\\') {
                ++m_in;
                if (!escape())
                    return false;
            } else if (c < 0x80) {
                put(*m_in++);
            } else if (!multiByte()) {
                return false;
            }
        }
    }

    const uchar* m_in;
    const uchar* m_end;
    QString m_text;
    // Points into the buffer of m_text, so it has to be set anew after any resize.
    char16_t* m_out = nullptr;
};

} // namespace

// False does not mean the envelope is bad JSON, only that this writer does not take it;
// payloadJson is assigned on success alone.
bool compactPayloadText(const QByteArray& envelope, QString& payloadJson)
{
    return PayloadWriter(envelope).run(payloadJson);
}
