#pragma once

#include <string>

#include "lorvane/json.h"

namespace lorvane {

// What the search dialog or a tag drill asks for. An empty text leaves its
// criterion unset; texts are used as given, without trimming.
struct SearchParams {
    std::string query; // free text, or "keyword:value"
    std::string title;
    std::string author;
    std::string series; // also switches to series order
    std::string tag;
    std::string publisher;
    std::string date_from; // lowest publication year
    std::string date_to;   // highest publication year
    bool sort_descending = false;
};

// Reads the request leniently: a missing member, or one of another JSON type,
// keeps its default (so a request that is not an object lists every book).
SearchParams search_params_from_json(const Json& request);

} // namespace lorvane
