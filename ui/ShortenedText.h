#pragma once

#include <QString>

// A book text cut down to what a label can lay out at once. Laying out
// word-wrapped text costs more than its length (and every line break adds a
// line or paragraph of its own), and a library value may be 16 MiB, so a
// longer text keeps its start, cut before its line break beyond the limit or
// at the last word boundary within reach (else between two characters as a
// reader sees them, never inside one), followed by "…". The limits count
// characters (code points) and every kind of line break the labels lay out.
struct ShortenedText {
    QString text;
    // Characters (code points) after the cut; 0 when the text is whole.
    qsizetype leftOut = 0;

    // "12345 characters left out" ("1 character left out"), for a line below
    // the shortened text.
    QString leftOutLine() const;
};

ShortenedText shortenedText(const QString& text, qsizetype maxLength, qsizetype maxLineBreaks);
