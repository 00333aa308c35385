/*
 * Quotes text for the device shell: it's becomes the single word 'it'\''s'.
 */
#include "kobo/shell_quote.h"

#include "kobo/book_text.h"

namespace lorvane {

std::string shell_quote(std::string_view text)
{
    return replace_all(text, "'", "'\\''");
}

std::string shell_word(std::string_view text)
{
    return "'" + shell_quote(text) + "'";
}

} // namespace lorvane
