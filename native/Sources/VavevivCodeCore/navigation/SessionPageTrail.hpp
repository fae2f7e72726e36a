#pragma once
// Paging through the recorded runs: the engine hands out only a cursor to the next page, so the
// way back is a trail of the cursors the user came through (the first page kept as an empty
// record), at most kSessionTrailLimit long.

#include <optional>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// A page of runs: the cursor it was asked with (none: the first page) and the trail behind it.
struct SessionPage {
    std::optional<Json> cursor;
    std::vector<Json> trail;
    friend bool operator==(const SessionPage&, const SessionPage&) = default;
};

// The page after `current` when its "history.list" reply names an object `nextCursor`; none on
// the last page.
std::optional<SessionPage> nextSessionPage(const SessionPage& current, const Json& reply);

// The page before `current`; none on the first page. An empty record in the trail stands for
// the first page, asked again without a cursor.
std::optional<SessionPage> previousSessionPage(const SessionPage& current);

} // namespace vaveviv::core
