/*
 * Turns an outcome into a JSON object whose "status" string tells the four cases apart.
 */
#include "kobo/kobo_outcome.h"

namespace lorvane {

namespace {

// One overload stands for each alternative of KoboOutcome; a new alternative without its own
// overload stops std::visit from compiling.
struct ToJson {
    Json operator()(const KoboOpened& o) const
    {
        return {{"status", "opened"}, {"path", o.path}, {"output", o.output}};
    }
    Json operator()(const KoboMissing& o) const
    {
        return {{"status", "missing"},
                {"message", o.message},
                {"predicted", o.predicted},
                {"size_bytes", o.size_bytes}};
    }
    Json operator()(const KoboAmbiguous& o) const { return {{"status", "ambiguous"}, {"message", o.message}}; }
    Json operator()(const KoboFailed& o) const
    {
        return {{"status", "failed"}, {"message", o.message}, {"code", o.code}};
    }
};

} // namespace

Json outcome_to_json(const KoboOutcome& outcome)
{
    return std::visit(ToJson{}, outcome);
}

} // namespace lorvane
