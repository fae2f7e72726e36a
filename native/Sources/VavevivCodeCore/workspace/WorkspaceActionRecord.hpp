#pragma once
// One entry of the palette and the omnibar's ">" mode, as a plain record: what the lists show,
// match and run. The code that only holds, filters or draws entries includes this alone; the
// builder that lists a window's command rows is WorkspaceAction.hpp.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

// One command of the palette and the omnibar. The shortcut only labels the entry (the key
// bindings live in the application menu); the palette matches a query against the title and
// the keywords and runs `perform` on the chosen entry.
struct WorkspaceAction {
    std::string title;
    std::string shortcut;
    std::vector<std::string> keywords;
    std::function<void()> perform;

    // Whether the entry belongs in the results for `query` (WorkspaceActionMatching.cpp): every
    // folded word of it occurs in the folded title and keywords, or a single word abbreviates
    // the title by its word initials. A query without words matches every entry.
    bool matches(std::string_view query) const;
    // The rank for `query`, from 1000 (the title itself) down to 50 (found through a keyword);
    // 0 for a query that is empty after trimming or that the entry does not match.
    int matchScore(std::string_view query) const;

private:
    bool matchesInitialism(std::string_view foldedQuery) const;
};

} // namespace vaveviv::core
