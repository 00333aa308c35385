#include "ShortenedText.h"

#include <QLocale>
#include <QTextBoundaryFinder>

namespace {

// How far back from the limit a space is looked for before a word is cut.
constexpr qsizetype WordReach = 1000;
// The text around the limit in which a cut between two characters is looked
// for; finding boundaries over the whole text would cost as much as it saves.
constexpr qsizetype CharacterReach = 64;

qsizetype codePoints(QStringView text)
{
    qsizetype count = text.size();
    for (QChar c : text)
        if (c.isLowSurrogate())
            --count;
    return count;
}

qsizetype characterCut(const QString& text, qsizetype limit)
{
    const qsizetype start = qMax<qsizetype>(0, limit - CharacterReach);
    const qsizetype end = qMin(text.size(), limit + CharacterReach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + start, end - start);
    finder.setPosition(limit - start);
    qsizetype cut = limit;
    if (!finder.isAtBoundary()) {
        const qsizetype previous = finder.toPreviousBoundary();
        if (previous > 0)
            cut = start + previous;
    }
    // A cluster longer than the reach is cut inside, but never a pair.
    if (cut > 0 && text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
        --cut;
    return cut;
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
    return QStringLiteral("%1 characters left out").arg(QLocale().toString(leftOut));
}

ShortenedText shortenedText(const QString& text, qsizetype maxLength, qsizetype maxLineBreaks)
{
    const qsizetype end = qMin(text.size(), maxLength + 1);
    qsizetype lineBreaks = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (text.at(i) == QLatin1Char('\n') && ++lineBreaks > maxLineBreaks)
            return cutAt(text, trimmedEnd(text, i, 0));
    }
    if (text.size() <= maxLength)
        return {text, 0};
    return cutAt(text, wordCut(text, maxLength));
}
