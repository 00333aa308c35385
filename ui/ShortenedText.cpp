#include "ShortenedText.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// How far back from the limit a space is looked for before a word is cut.
constexpr qsizetype WordReach = 1000;

// A low surrogate continues the character (code point) before it.
bool startsCharacter(QChar c)
{
    return !c.isLowSurrogate();
}

qsizetype codePoints(QStringView text)
{
    return std::count_if(text.begin(), text.end(), startsCharacter);
}

// What the labels lay out as a new line, measured with Qt 6.4: the plain
// text document of a selectable label starts a block at LF, CR (a CR LF
// pair once), U+2029 and the frame marks U+FDD0 and U+FDD1, and the text
// layout of every label breaks at U+2028. VT, FF and NEL stay on the line.
bool isLineBreak(const QString& text, qsizetype i)
{
    switch (text.at(i).unicode()) {
    case u'\n':
        return i == 0 || text.at(i - 1) != QLatin1Char('\r');
    case u'\r':
    case u'\u2028':
    case u'\u2029':
    case u'\uFDD0':
    case u'\uFDD1':
        return true;
    default:
        return false;
    }
}

// The last boundary between two characters as a reader sees them (grapheme
// clusters) at or before `limit`. Whether a position is one may depend on
// all of the text before it (flags pair from the start of their run of
// regional indicators) but only on the character after it, so the search
// covers the text up to that character.
qsizetype characterCut(const QString& text, qsizetype limit)
{
    qsizetype end = limit + 1;
    if (end < text.size() && !startsCharacter(text.at(end)))
        ++end;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData(), end);
    finder.setPosition(limit);
    if (finder.isAtBoundary())
        return limit;
    // A first cluster that reaches past the limit is cut inside, between two
    // code points, rather than shown as nothing.
    const qsizetype previous = finder.toPreviousBoundary();
    return previous > 0 ? previous : limit;
}

// The position before the white space that ends at `position`.
qsizetype trimmedEnd(const QString& text, qsizetype position, qsizetype stop)
{
    while (position > stop && text.at(position - 1).isSpace())
        --position;
    return position;
}

qsizetype wordCut(const QString& text, qsizetype limit)
{
    const qsizetype stop = qMax<qsizetype>(0, limit - WordReach);
    for (qsizetype i = limit; i > stop; --i) {
        if (text.at(i).isSpace()) {
            const qsizetype cut = trimmedEnd(text, i, stop);
            if (cut > stop)
                return cut;
            break;
        }
    }
    return characterCut(text, limit);
}

ShortenedText cutAt(const QString& text, qsizetype cut)
{
    return {text.left(cut) + QStringLiteral("…"), codePoints(QStringView(text).mid(cut))};
}

} // namespace

QString ShortenedText::leftOutLine() const
{
    if (leftOut == 1)
        return QStringLiteral("1 character left out");
    return QStringLiteral("%1 characters left out").arg(QLocale().toString(leftOut));
}

ShortenedText shortenedText(const QString& text, qsizetype maxLength, qsizetype maxLineBreaks)
{
    // Looks at no more than the first maxLength + 1 characters.
    qsizetype characters = 0;
    qsizetype lineBreaks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!startsCharacter(text.at(i)))
            continue;
        if (isLineBreak(text, i) && ++lineBreaks > maxLineBreaks)
            return cutAt(text, trimmedEnd(text, i, 0));
        if (++characters > maxLength)
            return cutAt(text, wordCut(text, i));
    }
    return {text, 0};
}
