/*
 * Turns data already in memory into the rows of a quick-open list: declarations become symbols
 * with line numbers, runs become checkpoints, and a text becomes its lines. The functions keep no
 * state between calls. Each symbol carries its position in the declaration list as an index, and
 * symbolSelection takes such an index back to a text range, so both calls need the same list in
 * the same order.
 */
#include "VavevivCodeCore/QuickOpenProviders.hpp"

#include <algorithm>
#include <numeric>
#include <set>

#include "VavevivCodeCore/Text.hpp"

namespace vaveviv::core {
namespace {

constexpr std::size_t kSummaryCharacters = 60;
constexpr std::size_t kCheckpointIdCharacters = 8;

// The title's pieces between spaces, empty pieces dropped.
std::vector<std::string_view> titlePieces(std::string_view title) {
    // The pieces are views into the title's own characters, so the title must outlive them.
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= title.size()) {
        // A missing space gives npos, which is clamped to the size so that the last piece ends the
        // loop. With "func  load" the second space yields an empty piece at 5, which is skipped,
        // and "load" starts at 6.
        const auto end = std::min(title.find(' ', start), title.size());
        if (end > start) pieces.push_back(title.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::string runSummary(const Json& run) {
    const auto* text = jsonText(run, "text");
    std::string summary = text ? *text : std::string("Instruction");
    std::replace(summary.begin(), summary.end(), '\n', ' ');
    return std::string(prefixGraphemes(summary, kSummaryCharacters));
}

} // namespace

std::vector<OmnibarSymbol> symbolItems(std::u16string_view text,
                                       const std::vector<CodeDeclaration>& declarations) {
    std::vector<OmnibarSymbol> symbols(declarations.size());
    // Visit the declarations by start, so the line feeds are counted once over the text.
    std::vector<std::size_t> order(declarations.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto start = [&](std::size_t index) {
        // A location past the end counts as the end, which keeps the iterators below inside the
        // text.
        return std::min(declarations[index].range.location, text.size());
    };
    // Positions are sorted instead of declarations, so the result keeps the caller's order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return start(a) < start(b); });
    std::size_t counted = 0;
    std::int64_t feeds = 0;
    for (const auto index : order) {
        const auto end = start(index);
        feeds += std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                            text.begin() + static_cast<std::ptrdiff_t>(end), u'\n');
        counted = end;
        auto& symbol = symbols[index];
        symbol.line = 1 + feeds;
        symbol.index = index;
        const auto& title = declarations[index].title;
        const auto pieces = titlePieces(title);
        if (pieces.empty()) {
            symbol.name = title;
            symbol.kind = "Declaration";
            continue;
        }
        symbol.name = std::string(pieces.back());
        if (pieces.size() == 1) {
            symbol.kind = "Declaration";
            continue;
        }
        // All pieces but the last form the kind: "static func load" gives the name "load" and the
        // kind "static func".
        for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
            if (i > 0) symbol.kind += ' ';
            symbol.kind += pieces[i];
        }
    }
    return symbols;
}

std::vector<OmnibarCheckpointItem> checkpointItems(const std::vector<Json>& runs) {
    std::vector<OmnibarCheckpointItem> items;
    std::set<std::string, std::less<>> offered;
    const auto offer = [&](const Json& run, std::string_view key, std::string_view prefix) {
        const auto* id = jsonText(run, key);
        // An id shared by two runs is listed once, under the run nearer the end of the list. If
        // one run ends at a checkpoint and the next begins there, the row reads "Before: " with
        // the later run's text.
        if (!id || offered.contains(*id)) return;
        offered.insert(*id);
        items.push_back({*id, std::string(prefix) + runSummary(run),
                         "Checkpoint " + std::string(prefixGraphemes(*id, kCheckpointIdCharacters))});
    };
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        if (!run->is_object()) continue;
        offer(*run, "checkpointAfter", "After: ");
        offer(*run, "checkpointBefore", "Before: ");
    }
    return items;
}

std::vector<std::string> textLines(std::u16string_view text) {
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    std::size_t start = 0;
    while (true) {
        const auto feed = text.find(u'\n', start);
        auto line = text.substr(start, feed == std::u16string_view::npos ? std::u16string_view::npos
                                                                          : feed - start);
        // A carriage return is dropped only as part of a line ending, so one at the very end of
        // the text stays. "a\r\nb\n" gives "a", "b" and an empty last line.
        if (feed != std::u16string_view::npos && line.ends_with(u'\r')) line.remove_suffix(1);
        lines.push_back(utf8(line));
        if (feed == std::u16string_view::npos) break;
        start = feed + 1;
    }
    return lines;
}

SymbolSelection symbolSelection(const std::vector<CodeDeclaration>& declarations,
                                std::size_t textLength, std::int64_t index) {
    // The sign is tested before the cast, since a negative index would become a huge unsigned one.
    if (index < 0 || static_cast<std::uint64_t>(index) >= declarations.size()) return {};
    SymbolSelection selection{true, std::nullopt};
    const auto range = declarations[static_cast<std::size_t>(index)].range;
    // A start past the text still selects the symbol but leaves its range unset. Within the text
    // the length is cut to what remains: start 8 and length 5 in 10 units give length 2.
    if (range.location <= textLength)
        selection.range = TextRange{range.location,
                                    std::min(range.length, textLength - range.location)};
    return selection;
}

Json emptyFileSearchResult() {
    return Json{{"entries", Json::array()},
                {"matched", 0},
                {"more", false},
                {"scanLimited", false},
                {"scope", "workspace"}};
}

} // namespace vaveviv::core
