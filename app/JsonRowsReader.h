#pragma once

#include <QList>
#include <QStringView>

#include <memory>

#include "ResultRecords.h"

// The records of a list payload read from its compact JSON text in one pass,
// with no parsed document in between. The result is what parsing the text
// with QJsonDocument::fromJson and reading it with bookItemsFromJson (or a
// sibling) gives: members read as those readers read them, a duplicate
// member's last value kept, and false, with the list emptied, for text Qt's
// parser refuses. Text outside the forms the one pass knows (see below) is
// handed to exactly that pair.
bool bookItemsFromJsonText(QStringView text, QList<BookItem>& items);
bool groupItemsFromJsonText(QStringView text, QList<GroupItem>& items);
bool tagItemsFromJsonText(QStringView text, QList<TagItem>& items);

// The one pass alone: false when it leaves the text to Qt's parser, that is
// for a document that is not one array without surrounding spaces, for
// anything that is not strict JSON, for nesting deeper than 64 levels, for
// a number written with more than 64 characters, and for a text holding
// U+0000, a raw control character, a lone surrogate or a noncharacter.
bool readBookItemsOnePass(QStringView text, QList<BookItem>& items);
bool readGroupItemsOnePass(QStringView text, QList<GroupItem>& items);
bool readTagItemsOnePass(QStringView text, QList<TagItem>& items);

// The records of a list payload read a slice at a time, so a long list does
// not hold the GUI thread in one piece: the same records, and the same
// refusal, as the functions above.
class IncrementalRows {
public:
    enum class Records { Books, Groups, Tags };

    IncrementalRows(Records records, QString payloadJson);
    ~IncrementalRows();
    IncrementalRows(const IncrementalRows&) = delete;
    IncrementalRows& operator=(const IncrementalRows&) = delete;

    Records records() const;
    // Reads on for about `budgetMs` milliseconds (a negative budget reads
    // to the end); true once the whole text is read, when the text is let go.
    bool step(int budgetMs);
    // Once read: false when Qt's parser refuses the text.
    bool parsed() const;

    QList<BookItem>& books();
    QList<GroupItem>& groups();
    QList<TagItem>& tags();

private:
    struct State;
    std::unique_ptr<State> m_state;
};
