#include <gtest/gtest.h>

#include "db/book_queries.h"

using namespace lorvane;

// The cleaning rewrites the text in place, one step after the other; each
// case pins what the steps give together, including where one step's result
// feeds the next.
TEST(CommentsCleaning, TagsEntitiesAndTrimming)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"<p>Tom &amp; Jerry</p>", "Tom & Jerry"},
        {"<p>one</p><p>two</p>", "onetwo"},
        {"a <b>bold</b> word", "a bold word"},
        // "<>" is no tag; a "<" at the end or without a closing ">" stays.
        {"a <> b", "a <> b"},
        {"a <", "a <"},
        {"x<y", "x<y"},
        {"keep <this and the rest", "keep <this and the rest"},
        {"<<b>>", ">"},
        {"a<b>c<d", "ac<d"},
        // A tag ends at the first ">", whatever comes between.
        {"<a href=\"x\">link</a> <!-- note -->end", "link end"},
        // Every entity, then "&amp;" first so that "&amp;lt;" becomes "<",
        // but never twice over.
        {"&lt;&gt;&quot;&#39;&nbsp;&amp;", "<>\"' &"},
        {"&amp;lt;b&amp;gt;", "<b>"},
        {"&amp;amp;", "&amp;"},
        {"&amp;amp;lt;", "&amp;lt;"},
        {"&&amp;&", "&&&"},
        {"&lt;b&gt;kept&lt;/b&gt;", "<b>kept</b>"},
        {"&l<i>t;", "<"},
        {"&unknown; &amp", "&unknown; &amp"},
        // Trimmed of Unicode white space at both ends, also where an entity
        // or a removed tag leaves it.
        {"  <p> text </p>\n", "text"},
        {"&nbsp;text&nbsp;", "text"},
        {"\xC2\xA0text\xE2\x80\x83", "text"},
        {"\xE3\x80\x80 \xE3\x80\x80", ""},
        {"<br>", ""},
        {"caf\xC3\xA9 <i>\xE2\x80\x94</i> ok", "caf\xC3\xA9 \xE2\x80\x94 ok"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clean_comments(c.in), c.out) << c.in;
}
