/*
 * Turns the omnibar's text into rows, and the chosen row into an action. Each edit or probe goes
 * through dispatch, which first drops the scheduled search and the request in flight. A mode
 * character then leads to a filter that answers at once from the services, while other text leads
 * to performSearch, whose answer comes back later through received. Both ways end in showRows or
 * clearResults, which replace the rows, selection and status together before telling the panel.
 * After dismiss, edits, answers and choices are ignored until present is called again.
 */
#include "VavevivCodeCore/navigation/QuickOpenModel.hpp"

#include <algorithm>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/navigation/FileLocation.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"
#include "VavevivCodeCore/workspace/ActionPaletteModel.hpp"
#include "VavevivCodeCore/workspace/WorkspaceActionMatching.hpp"
#include "VavevivCodeCore/workspace/WorkspaceCommandLabels.hpp"

namespace vaveviv::core {
namespace {

constexpr std::string_view kFileScope = "Search filenames and paths in this workspace.";
constexpr std::string_view kSearching = "Searching filenames\u2026";
constexpr std::string_view kOpenPreview = "Open Preview";

// Joins several lambdas into one visitor by inheriting their call operators. std::visit needs a
// handler for each alternative, so a new row type without one fails to compile.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

// Spaces, tabs and the other space separators, but not line breaks.
bool isHorizontalSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// Works by code point, since a separator such as the no-break space takes two bytes in UTF-8. A
// malformed sequence gives a negative value and ends the trimming there, so its bytes are kept.
std::string_view trimHorizontalSpace(std::string_view text) {
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c = 0;
        c = nextCodePoint(text, next);
        if (c < 0 || !isHorizontalSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c = 0;
        // Steps `previous` back to the start of the preceding code point. `end` follows only once
        // that character proves to be a space, so the cut can't fall inside a character.
        U8_PREV(text.data(), 0, previous, c);
        if (c < 0 || !isHorizontalSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

// Handles only nouns that take a plain s: 1 gives "1 file", while 0 gives "0 files".
std::string countedNoun(std::size_t count, std::string_view noun) {
    auto text = std::to_string(count) + " " + std::string(noun);
    if (count != 1) text += 's';
    return text;
}

// Keep this in step with the switch in dispatch, whose default branch takes "?": a character added
// only here would open the help.
bool isModePrefix(char c) { return c == '>' || c == '@' || c == '#' || c == ':' || c == '?'; }

// A path ending in a slash gives an empty string, which is why title() strips trailing slashes
// first.
std::string lastPathComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

// The prefix does double duty: it is the row's badge and the text that choose() enters to switch
// mode. The empty prefix of the last guide therefore leads back to the file search.
const std::vector<OmnibarModeGuide>& omnibarModeGuides() {
    static const std::vector<OmnibarModeGuide> guides = {
        {">", "> Workspace Actions",
         "Run commands, switch models, inspect context, or trigger checks (" +
             shortcutLabel("\u2318K") + ")"},
        {"@", "@ Go to Symbol in File",
         "Jump to functions, structs, classes, and traits in Inspect (" +
             shortcutLabel("\u21E7\u2318O") + ")"},
        {"#", "# Conversation Checkpoints", "Browse and restore recorded session + VFS snapshots"},
        {":", ": Go to Line & Column",
         "Jump to :line or :line:col in the current inspected file (" + shortcutLabel("\u2318G") +
             ")"},
        {"", "Search Workspace Files",
         "Open files by name or path, including file.rs:42:10 or file.rs#L42 (" +
             shortcutLabel("\u2318P") + ")"},
    };
    return guides;
}

// The values are given by position, in the order icon, fallback icon, title, subtitle, badge,
// tooltip. Neighbouring fields are all strings, so a swap would still compile.
OmnibarRowText omnibarRowText(const OmnibarItem& item) {
    return std::visit(
        Overloaded{
            [](const OmnibarFile& f) {
                return OmnibarRowText{"doc", "", f.name, f.path, "", f.path};
            },
            [](const WorkspaceAction& a) {
                // The keywords are what a search matches ("swarm", "diridu", "stream"), words of
                // the program's own: the row says what the entry is.
                return OmnibarRowText{
                    "command",
                    "",
                    a.title,
                    "Workspace command",
                    a.shortcut,
                    a.shortcut.empty() ? a.title : a.title + " (" + a.shortcut + ")"};
            },
            [](const OmnibarSymbol& s) {
                const auto line = std::to_string(s.line);
                return OmnibarRowText{"number",   "",
                                      s.name,     s.kind + " \u00B7 Line " + line,
                                      ":" + line, s.name + " (" + s.kind + ")"};
            },
            [](const OmnibarCheckpointItem& c) {
                return OmnibarRowText{"clock.arrow.circlepath",       "", c.title, c.detail, "",
                                      c.title + " \u00B7 " + c.detail};
            },
            [](const OmnibarLine& l) {
                auto title = "Line " + std::to_string(l.line);
                if (l.column >= 2) title += ", Column " + std::to_string(l.column);
                return OmnibarRowText{"arrow.down.to.line",
                                      "doc.text",
                                      std::move(title),
                                      l.snippet.empty()
                                          ? std::string("Jump to line in current inspected file")
                                          : l.snippet,
                                      "",
                                      "Go to line " + std::to_string(l.line)};
            },
            [](const OmnibarModeGuide& g) {
                // The file guide has no prefix to show, so its badge is the shortcut instead.
                return OmnibarRowText{"questionmark.circle",
                                      "command",
                                      g.title,
                                      g.detail,
                                      g.prefix.empty() ? shortcutLabel("\u2318P") : g.prefix,
                                      g.detail};
            },
        },
        item);
}

// The queue is built from the member services_, as the parameter has been moved from by then. This
// relies on services_ being declared before requests_.
QuickOpenModel::QuickOpenModel(std::string folder, QuickOpenServices services, MainQueue& main)
    : folder_(std::move(folder)), services_(std::move(services)), main_(main),
      requests_(FileSearchRequestQueue::create(services_.search)), scope_(kFileScope),
      status_("Loading project files\u2026"), chooseTitle_(kOpenPreview), retryTitle_("Refresh") {
    // The queue dies with the omnibar, so its handler may hold the omnibar directly.
    requests_->onResult = [this](RequestResult result) { received(std::move(result)); };
}

// The scheduled search holds a plain `this`, so it is cancelled before the members go. The weak
// alive_ in its callback is a second guard.
QuickOpenModel::~QuickOpenModel() {
    cancelScheduledSearch();
    requests_->close();
}

std::string QuickOpenModel::title() const {
    // "/work/app/" becomes "/work/app" and shows as "app". The size test stops the loop from
    // emptying a folder that is only "/".
    auto folder = std::string_view(folder_);
    while (folder.size() > 1 && folder.ends_with('/')) folder.remove_suffix(1);
    return "Omnibar \u2014 " + lastPathComponent(folder);
}

void QuickOpenModel::present(OmnibarMode mode) {
    // Must be cleared first, or searchProbe would return without doing anything.
    dismissed_ = false;
    // Indexed by the numeric value of the mode, so the entries must stay in the order of
    // OmnibarMode's enumerators. A mode is thus entered just as if its character had been typed.
    static constexpr std::string_view kStarts[] = {"", ">", "@", "#", ":", "?"};
    searchProbe(std::string(kStarts[static_cast<std::size_t>(mode)]));
}

void QuickOpenModel::textChanged(std::string text) {
    if (dismissed_) return;
    text_ = std::move(text);
    dispatch(true);
}

void QuickOpenModel::searchProbe(std::string text) {
    if (dismissed_) return;
    text_ = std::move(text);
    dispatch(false);
}

// Only the file search is ever delayed; `debounced` makes no difference to the modes with a
// prefix.
void QuickOpenModel::dispatch(bool debounced) {
    // Both cancels come before the mode is picked. Otherwise a file search begun for the earlier
    // text could replace the rows of the mode just entered.
    cancelScheduledSearch();
    requests_->cancel(); // an answer in flight is stale now
    // The character has to be the very first: " >run" with a leading space is a file search.
    if (!text_.empty() && isModePrefix(text_.front())) {
        // The query is a view into text_, which must not change while a filter still reads it.
        const auto query = trimHorizontalSpace(std::string_view(text_).substr(1));
        switch (text_.front()) {
        case '>': filterActions(query); break;
        case '@': filterSymbols(query); break;
        case '#': filterCheckpoints(query); break;
        case ':': filterLine(query); break;
        default: filterHelp(query); break;
        }
        return;
    }
    scope_ = kFileScope;
    chooseTitle_ = kOpenPreview;
    if (!debounced) {
        performSearch(false);
        return;
    }
    // The old rows go at once rather than after the delay, so Return can't open a match for the
    // previous text.
    clearResults(std::string(kSearching));
    std::weak_ptr<bool> alive = alive_;
    // The weak pointer expires with the model, so the callback tests it before touching `this`.
    debounce_ = main_.postAt(main_.now() + kSearchDelay, [this, alive] {
        if (!alive.lock()) return;
        // The timer has fired, so its id is dropped: searchScheduled() turns false and a later
        // cancel has nothing to act on.
        debounce_.reset();
        performSearch(false);
    });
}

void QuickOpenModel::cancelScheduledSearch() {
    if (debounce_) main_.cancel(*debounce_);
    debounce_.reset();
}

// A search still waiting for its delay is dropped, or it would follow this one for the same text
// without the rescan.
void QuickOpenModel::refresh() {
    cancelScheduledSearch();
    performSearch(true);
}

void QuickOpenModel::performSearch(bool refresh) {
    if (dismissed_) return;
    const auto trimmed = trimWhiteSpace(text_);
    // The limit covers the whole trimmed text, including a line suffix. 200 units pass and 201
    // don't, and a character outside the basic plane, such as most emoji, counts as two.
    if (utf16Length(trimmed) > kMaxQueryUnits) {
        clearResults("Use a shorter filename or path (up to 200 characters).");
        return;
    }
    clearResults(std::string(kSearching));
    // Only the path goes to the engine; the line and column stay here for the rows.
    requests_->submit(parseFileLineCol(trimmed).path, refresh);
}

// Leaves scope_ and chooseTitle_ as they are, so callers that change mode set them beforehand. The
// revision rises even when there were no rows.
void QuickOpenModel::clearResults(std::string status) {
    items_.clear();
    ++itemsRevision_;
    selected_ = -1;
    chooseEnabled_ = false;
    status_ = std::move(status);
    changed();
}

void QuickOpenModel::received(RequestResult result) {
    if (dismissed_) return;
    if (!result) {
        // The button keeps this title until a later file search succeeds, as only the success path
        // below sets it back to "Refresh".
        retryTitle_ = "Retry";
        clearResults("Could not search files. Choose Refresh to retry, or browse files in Code.");
        return;
    }
    const auto& answer = *result;
    // The text is parsed again for its line and column, which were never sent. It still belongs to
    // this answer because each edit cancels the request before it. For "main.rs:42" the engine
    // gets "main.rs", and a match "src/main.rs" becomes the row "src/main.rs:42".
    const auto location = parseFileLineCol(trimWhiteSpace(text_));
    const auto suffix = fileLocationSuffix(location);
    std::vector<OmnibarItem> rows;
    const auto* entries = jsonMember(answer, "entries");
    // A single entry that isn't an object discards the whole list, and the answer then reads as
    // having no matches.
    const bool listOfObjects =
        entries && entries->is_array() &&
        std::ranges::all_of(*entries, [](const Json& entry) { return entry.is_object(); });
    if (listOfObjects) {
        // Only the first entries count, even when some of them are refused.
        const auto considered = std::min(entries->size(), kMaxFileRows);
        // With 60 entries of which 3 among the first 50 are refused, 47 rows appear; entries 51 to
        // 53 don't fill the gaps.
        for (std::size_t i = 0; i < considered; ++i) {
            const auto* path = jsonText((*entries)[i], "path");
            if (!path || !WalkthroughActivity::safeRelativePath(*path)) continue;
            rows.emplace_back(OmnibarFile{*path + suffix, lastPathComponent(*path) + suffix});
        }
    }
    const auto* scope = jsonText(answer, "scope");
    // An absent or unknown scope gets the same text as a plain workspace listing.
    scope_ =
        scope && *scope == "git"
            ? "Project files \u00B7 Git ignore rules apply. File contents aren\u2019t searched."
            : "Workspace files \u00B7 Hidden and generated folders are excluded.";
    chooseTitle_ = location.line ? "Go to Line in File" : std::string(kOpenPreview);
    const bool more = jsonBool(answer, "more").value_or(false);
    const bool scanLimited = jsonBool(answer, "scanLimited").value_or(false);
    std::string status;
    if (rows.empty()) {
        status = scanLimited ? "No matches in the scanned files. Browse Code to look further."
                             : "No matching files. Try a filename or part of its path.";
    } else {
        // The count is of the rows shown, not of all matches. With both flags set, 50 rows read
        // "50 files shown · keep typing to narrow results · partial workspace scan".
        status = countedNoun(rows.size(), "file");
        if (more) status += " shown \u00B7 keep typing to narrow results";
        if (scanLimited) status += " \u00B7 partial workspace scan";
    }
    retryTitle_ = "Refresh";
    // Read before the call, because the rows are moved into a parameter there and the order in
    // which arguments are evaluated isn't fixed.
    const bool any = !rows.empty();
    showRows(std::move(rows), std::move(status), any);
}

// Selects the first row, so Return acts on the best placed one without an arrow key. All fields
// are set before changed(), since the panel may read them from within it.
void QuickOpenModel::showRows(std::vector<OmnibarItem> rows, std::string status, bool enable) {
    items_ = std::move(rows);
    ++itemsRevision_;
    selected_ = items_.empty() ? -1 : 0;
    status_ = std::move(status);
    chooseEnabled_ = enable;
    changed();
}

void QuickOpenModel::filterActions(std::string_view query) {
    scope_ = "Workspace Actions \u00B7 Press Return to run command";
    chooseTitle_ = "Run Command";
    std::vector<OmnibarItem> rows;
    for (auto& action : orderedMatches(services_.actions, query))
        rows.emplace_back(std::move(action));
    auto status =
        rows.empty() ? std::string("No matching commands.") : countedNoun(rows.size(), "command");
    const bool any = !rows.empty();
    showRows(std::move(rows), std::move(status), any);
}

// Asks for the symbols anew on each edit, so the rows follow the file inspected at that moment. An
// unset provider counts as having no symbols.
void QuickOpenModel::filterSymbols(std::string_view query) {
    scope_ = "Symbols \u00B7 Jump to declaration in the current inspected file";
    chooseTitle_ = "Jump to Symbol";
    const auto symbols = services_.symbols ? services_.symbols() : std::vector<OmnibarSymbol>{};
    const auto terms = searchTerms(query);
    std::vector<OmnibarItem> rows;
    // Name and kind are searched as one string, so one term may match the name and another the
    // kind.
    for (const auto& symbol : symbols)
        if (containsEveryTerm(foldedForSearch(symbol.name + " " + symbol.kind), terms))
            rows.emplace_back(symbol);
    std::string status;
    // Tested before the rows, to tell a file without symbols from a query that matches none.
    if (symbols.empty()) {
        status = "Open a source file first to jump to its symbols.";
    } else if (rows.empty()) {
        status = "No matching symbols on this page.";
    } else {
        status = countedNoun(rows.size(), "symbol");
    }
    const bool any = !rows.empty();
    showRows(std::move(rows), std::move(status), any);
}

void QuickOpenModel::filterCheckpoints(std::string_view query) {
    scope_ = "Checkpoints \u00B7 Open or review conversation snapshots";
    chooseTitle_ = "Open Checkpoint";
    const auto checkpoints =
        services_.checkpoints ? services_.checkpoints() : std::vector<OmnibarCheckpointItem>{};
    const auto terms = searchTerms(query);
    std::vector<OmnibarItem> rows;
    // The id is searched too, although the row doesn't show it, so a pasted id finds its
    // checkpoint.
    for (const auto& item : checkpoints)
        if (containsEveryTerm(foldedForSearch(item.title + " " + item.detail + " " + item.id),
                              terms))
            rows.emplace_back(item);
    std::string status;
    if (checkpoints.empty()) {
        status = "No recorded checkpoints in this conversation yet.";
    } else if (rows.empty()) {
        status = "No matching checkpoints.";
    } else {
        status = countedNoun(rows.size(), "checkpoint");
    }
    const bool any = !rows.empty();
    showRows(std::move(rows), std::move(status), any);
}

void QuickOpenModel::filterLine(std::string_view query) {
    scope_ = "Go to Line \u00B7 Type a line number (and optional :column) to jump";
    chooseTitle_ = "Go to Line";
    const auto lines = services_.lines ? services_.lines() : std::vector<std::string>{};
    const auto count = static_cast<std::int64_t>(lines.size());
    const auto last = std::max<std::int64_t>(count, 1);
    std::vector<std::string_view> pieces;
    // Empty pieces are skipped, so "12::5" gives 12 and 5, the same as "12:5". Moving past the
    // colon, or past the end when none is left, is what ends the loop.
    for (std::size_t start = 0; start <= query.size();) {
        const auto colon = std::min(query.find(':', start), query.size());
        if (colon > start) pieces.push_back(query.substr(start, colon - start));
        start = colon + 1;
    }
    std::int64_t line = 1;
    if (!pieces.empty()) line = std::min(positiveInteger(pieces.front()).value_or(1), last);
    // The last piece is the column, so ":12:5:9" asks for column 9.
    const std::int64_t column = pieces.size() >= 2 ? positiveInteger(pieces.back()).value_or(1) : 1;
    std::string snippet;
    // In an empty file line is 1 and count is 0, so nothing is indexed and the row falls back to
    // its general sentence.
    if (line <= count)
        snippet = std::string(trimHorizontalSpace(lines[static_cast<std::size_t>(line - 1)]));
    std::string status;
    if (count == 0) {
        status = "Current inspected file is empty.";
    } else {
        status = "Line " + std::to_string(line) + " of " + std::to_string(count);
        if (column >= 2) status += ", Column " + std::to_string(column);
    }
    std::vector<OmnibarItem> rows;
    rows.emplace_back(OmnibarLine{line, column, std::move(snippet)});
    // Choosing is enabled even for an empty file, as there is always this one row.
    showRows(std::move(rows), std::move(status), true);
}

void QuickOpenModel::filterHelp(std::string_view query) {
    scope_ = "Omnibar Modes \u00B7 Select a mode to switch search scope";
    chooseTitle_ = "Switch Mode";
    // The query is folded whole: "?go to" looks for that phrase, not for two words.
    const auto folded = foldedForSearch(query);
    std::vector<OmnibarItem> rows;
    // With nothing after the "?", the folded query is empty and every guide is listed.
    for (const auto& guide : omnibarModeGuides()) {
        if (folded.empty() ||
            foldedForSearch(guide.prefix + " " + guide.title + " " + guide.detail).find(folded) !=
                std::string::npos)
            rows.emplace_back(guide);
    }
    auto status = rows.empty() ? std::string("No matching Omnibar modes.")
                               : countedNoun(rows.size(), "navigation mode");
    const bool any = !rows.empty();
    showRows(std::move(rows), std::move(status), any);
}

void QuickOpenModel::choose() {
    // Also covers an empty list, where the selection is -1, so the index below is always in range.
    if (dismissed_ || selected_ < 0 || selected_ >= static_cast<int>(items_.size())) return;
    const auto item = items_[static_cast<std::size_t>(selected_)];
    if (const auto* guide = std::get_if<OmnibarModeGuide>(&item)) {
        // Entering the prefix as text, "@" for example, fills the list for that mode at once. The
        // omnibar stays open and the focus is left alone.
        searchProbe(guide->prefix);
        return;
    }
    // Copies: dismissing may be the last thing this omnibar does before its window lets it go.
    const auto services = services_;
    // From here on only the local `item` and `services` may be used, not the members.
    dismiss(true);
    std::visit(Overloaded{
                   [&](const OmnibarFile& f) {
                       if (services.open) services.open(f.path);
                   },
                   [](const WorkspaceAction& a) {
                       if (a.perform) a.perform();
                   },
                   [&](const OmnibarSymbol& s) {
                       // Passes the index the symbol carries, not the row's position, which shifts
                       // as soon as the query filters some symbols out.
                       if (services.onSelectSymbol)
                           services.onSelectSymbol(static_cast<std::int64_t>(s.index));
                   },
                   [&](const OmnibarCheckpointItem& c) {
                       if (services.onSelectCheckpoint) services.onSelectCheckpoint(c.id);
                   },
                   [&](const OmnibarLine& l) {
                       if (services.onSelectLine) services.onSelectLine(l.line, l.column);
                   },
                   [](const OmnibarModeGuide&) {},
               },
               item);
}

// A row outside the list clears the selection and disables choosing, rather than being clamped to
// the nearest row.
void QuickOpenModel::select(int row) {
    if (dismissed_) return;
    selected_ = row >= 0 && row < static_cast<int>(items_.size()) ? row : -1;
    chooseEnabled_ = selected_ >= 0;
    changed();
}

void QuickOpenModel::moveSelection(int delta) {
    if (dismissed_ || items_.empty()) return;
    // Goes through select() so that the stepped row gets the same range check, button state and
    // redraw as a click.
    select(steppedRow(selected_, delta, static_cast<int>(items_.size())));
}

bool QuickOpenModel::dismiss(bool restoreFocus) {
    if (dismissed_) return false;
    // Set before onDismiss runs, so a dismissal from inside that handler returns false and can't
    // run it twice.
    dismissed_ = true;
    cancelScheduledSearch();
    requests_->close();
    if (onDismiss) onDismiss(restoreFocus);
    return true;
}

// "count" covers rows of all kinds but "paths" only files, so with 12 commands listed the count is
// 12 and the paths are empty.
Json QuickOpenModel::diagnostics(bool visible) const {
    Json paths = Json::array();
    for (const auto& item : items_)
        if (const auto* file = std::get_if<OmnibarFile>(&item)) paths.push_back(file->path);
    return Json{{"visible", visible}, {"count", items_.size()}, {"query", text_},
                {"status", status_},  {"scope", scope_},        {"paths", std::move(paths)}};
}

// The handler may be unset, in which case changes are kept but not announced.
void QuickOpenModel::changed() {
    if (onChange) onChange();
}

} // namespace vaveviv::core
