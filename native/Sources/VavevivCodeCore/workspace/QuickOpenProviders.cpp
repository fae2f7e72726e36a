/*
 * Turns the inspector's text, its declarations and the window's run records into the lists the
 * omnibar shows, and turns a chosen symbol back into a text range. No state is kept between calls,
 * so a result describes only the arguments it was given. symbolItems() stores each declaration's
 * position in its symbol and symbolSelection() takes that position back, so both need the same
 * declarations in the same order.
 */
#include "VavevivCodeCore/workspace/QuickOpenProviders.hpp"

#include <algorithm>
#include <set>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

constexpr std::size_t kSummaryCharacters = 60;
constexpr std::size_t kCheckpointIdCharacters = 8;

// Splits a title at spaces, dropping empty pieces: the last piece is the name, the others,
// joined by one space, the kind.
void splitTitle(std::string_view title, std::string& name, std::string& kind) {
    // "static  func load " gives the name "load" and the kind "static func": trailing spaces are
    // skipped first, then the space before the last word marks where the name starts.
    const auto last = title.find_last_not_of(' ');
    // A title that is empty or all spaces has no last piece, so it is kept whole as the name.
    if (last == std::string_view::npos) {
        name = std::string(title);
        kind = "Declaration";
        return;
    }
    const auto before = title.find_last_of(' ', last);
    const auto first = before == std::string_view::npos ? 0 : before + 1;
    name = std::string(title.substr(first, last + 1 - first));
    kind.clear();
    std::size_t at = 0;
    while (at < first) {
        const auto piece = title.find_first_not_of(' ', at);
        if (piece == std::string_view::npos || piece >= first) break;
        const auto end = std::min(title.find(' ', piece), first);
        if (!kind.empty()) kind += ' ';
        kind.append(title.substr(piece, end - piece));
        at = end;
    }
    if (kind.empty()) kind = "Declaration";
}

std::string runSummary(const Json& run) {
    const auto* text = jsonText(run, "text");
    std::string summary = text ? *text : std::string("Instruction");
    // The line feeds go before the cut, so the summary stays on one line.
    std::replace(summary.begin(), summary.end(), '\n', ' ');
    return std::string(prefixGraphemes(summary, kSummaryCharacters));
}

} // namespace

std::vector<OmnibarSymbol> symbolItems(std::u16string_view text,
                                       const std::vector<CodeDeclaration>& declarations) {
    std::vector<OmnibarSymbol> symbols(declarations.size());
    // Visit the declarations by start, so the line feeds are counted once over the text.
    std::vector<std::pair<std::size_t, std::size_t>> order; // (clamped start, index)
    order.reserve(declarations.size());
    for (std::size_t i = 0; i < declarations.size(); ++i)
        order.emplace_back(std::min(declarations[i].range.location, text.size()), i);
    std::sort(order.begin(), order.end());
    std::size_t counted = 0;
    std::int64_t feeds = 0;
    for (const auto& [start, index] : order) {
        feeds += std::count(text.begin() + static_cast<std::ptrdiff_t>(counted),
                            text.begin() + static_cast<std::ptrdiff_t>(start), u'\n');
        counted = start;
        auto& symbol = symbols[index];
        symbol.line = 1 + feeds;
        symbol.index = index;
        splitTitle(declarations[index].title, symbol.name, symbol.kind);
    }
    return symbols;
}

std::vector<OmnibarCheckpointItem> checkpointItems(const std::vector<Json>& runs) {
    std::vector<OmnibarCheckpointItem> items;
    std::set<std::string, std::less<>> offered;
    const auto offer = [&](const Json& run, std::string_view key, std::string_view prefix) {
        const auto* id = jsonText(run, key);
        // A run with the same identifier before and after yields at most one item, titled "After:
        // ", because that key is offered first.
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
        // Only a line ended by a line feed loses its carriage return. "a\r\nb\n" gives "a", "b"
        // and a last empty line, since the loop still takes what follows the final feed.
        if (feed != std::u16string_view::npos && line.ends_with(u'\r')) line.remove_suffix(1);
        lines.push_back(utf8(line));
        if (feed == std::u16string_view::npos) break;
        start = feed + 1;
    }
    return lines;
}

SymbolSelection symbolSelection(const std::vector<CodeDeclaration>& declarations,
                                std::size_t textLength, std::int64_t index) {
    if (index < 0 || static_cast<std::uint64_t>(index) >= declarations.size()) return {};
    SymbolSelection selection{true, std::nullopt};
    const auto range = declarations[static_cast<std::size_t>(index)].range;
    // In a text of 10 units, a declaration at 8 with length 5 is cut to 2, and one at 10 gives an
    // empty range. One at 11 leaves `range` unset while `known` stays true; the test also keeps
    // the subtraction from wrapping.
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
