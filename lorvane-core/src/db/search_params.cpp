/*
 * Builds the search criteria from a JSON request in one pass, giving each member its own typed
 * fallback: a request holding only "author" yields that text, empty strings elsewhere and
 * ascending order.
 */
#include "db/search_params.h"

#include "util/json_read.h"

namespace lorvane {

SearchParams search_params_from_json(const Json& request)
{
    SearchParams params;
    params.query = text_or(request, "query", "");
    params.title = text_or(request, "title", "");
    params.author = text_or(request, "author", "");
    params.series = text_or(request, "series", "");
    params.tag = text_or(request, "tag", "");
    params.publisher = text_or(request, "publisher", "");
    params.date_from = text_or(request, "date_from", "");
    params.date_to = text_or(request, "date_to", "");
    params.sort_descending = bool_or(request, "sort_descending", false);
    return params;
}

} // namespace lorvane
