// Symbol search with the seven fixed definition patterns, and the line search behind
// grep_search.

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "infrastructure/search/search_tools.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/search/search_tools_internal.hpp"
#include "plumbing/regex.hpp"
#include "plumbing/unicode_case.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::search_tools {

using path_bytes::is_ignored_dir;

namespace fs = std::filesystem;
using detail::EntryKind;
using detail::FolderListing;
using detail::WalkFolder;
using detail::is_cancelled;
using nlohmann::json;

namespace {

constexpr std::size_t kSignatureMaxBytes = 240;
constexpr std::size_t kMatchContentMaxBytes = 300;
constexpr std::string_view kSearchCancelled = "Search cancelled by user";

std::function<void(const fs::path&)>& file_hook() {
    static std::function<void(const fs::path&)> hook;
    return hook;
}

void before_reading(const fs::path& file) {
    if (const auto& hook = file_hook()) hook(file);
}

// ---------------------------------------------------------------------------------------
// Symbols

struct SymbolPattern {
    std::string_view kind;
    plumbing::Regex regex;
};

// Built once, on first use, and shared read-only by every search.
const std::array<SymbolPattern, 7>& symbol_patterns() {
    using plumbing::Regex;
    static const std::array<SymbolPattern, 7> table = {{
        {"function",
         Regex::fixed(R"(^\s*(?:pub(?:\([^)]+\))?\s+)?(?:async\s+)?(?:fn|function|def|func)\s+([A-Za-z_][A-Za-z0-9_]*))")},
        {"struct", Regex::fixed(R"(^\s*(?:pub(?:\([^)]+\))?\s+)?struct\s+([A-Za-z_][A-Za-z0-9_]*))")},
        {"enum", Regex::fixed(R"(^\s*(?:pub(?:\([^)]+\))?\s+)?(?:export\s+)?enum\s+([A-Za-z_][A-Za-z0-9_]*))")},
        {"trait", Regex::fixed(R"(^\s*(?:pub(?:\([^)]+\))?\s+)?trait\s+([A-Za-z_][A-Za-z0-9_]*))")},
        {"class", Regex::fixed(R"(^\s*(?:export\s+)?(?:abstract\s+)?class\s+([A-Za-z_][A-Za-z0-9_]*))")},
        {"interface", Regex::fixed(R"(^\s*(?:export\s+)?interface\s+([A-Za-z_][A-Za-z0-9_]*))")},
        {"type", Regex::fixed(R"(^\s*(?:pub(?:\([^)]+\))?\s+)?(?:export\s+)?type\s+([A-Za-z_][A-Za-z0-9_]*))")},
    }};
    return table;
}

// Each pattern needs its keyword ("fn", "struct", "class", ...) as one of the first three
// words of the line, a word being a run of characters between white space ("pub(...)"
// counting as one word up to its ")"). The mask of patterns whose keyword is among those
// words is all a line can match; most lines of a source file have none, and the others are
// tried against one or two patterns instead of seven. Splitting at every Unicode white-space
// character, a superset of what "\s" matches, never hides a keyword a pattern would find.
using PatternMask = unsigned;

PatternMask keyword_mask(std::string_view word) {
    struct Keyword {
        std::string_view word;
        PatternMask mask;
    };
    static constexpr Keyword kKeywords[] = {
        {"fn", 1u << 0},     {"function", 1u << 0}, {"def", 1u << 0},       {"func", 1u << 0},
        {"struct", 1u << 1}, {"enum", 1u << 2},     {"trait", 1u << 3},     {"class", 1u << 4},
        {"interface", 1u << 5}, {"type", 1u << 6},
    };
    for (const Keyword& k : kKeywords) {
        if (k.word == word) return k.mask;
    }
    return 0;
}

// The white-space character at `pos`, if any: its length in bytes, else 0.
std::size_t white_space_at(std::string_view line, std::size_t pos) {
    const auto byte = static_cast<unsigned char>(line[pos]);
    if (byte < 0x80) return (byte == ' ' || (byte >= '\t' && byte <= '\r')) ? 1 : 0;
    const auto step = plumbing::utf8::decode_at(line, pos);
    return step.valid && plumbing::utf8::is_white_space(step.code_point) ? step.length : 0;
}

PatternMask candidate_patterns(std::string_view line) {
    constexpr int kWordsChecked = 3;
    PatternMask mask = 0;
    std::size_t pos = 0;
    for (int word = 0; word < kWordsChecked; ++word) {
        while (pos < line.size()) {
            const std::size_t space = white_space_at(line, pos);
            if (space == 0) break;
            pos += space;
        }
        if (pos >= line.size()) break;
        const std::size_t start = pos;
        if (line.substr(pos).starts_with("pub(")) {
            const std::size_t close = line.find(')', pos);
            if (close == std::string_view::npos) break;
            pos = close + 1;
        }
        while (pos < line.size() && white_space_at(line, pos) == 0) ++pos;
        mask |= keyword_mask(line.substr(start, pos - start));
    }
    return mask;
}

// ---------------------------------------------------------------------------------------
// Text search

struct GrepPattern {
    plumbing::Regex regex;
    // The pattern is plain text without a line break: a match can never span two lines, so
    // the whole file can be searched at once and each match mapped to its line.
    bool literal = false;
    // The pattern looks at nothing around the characters it matches: see
    // `searchable_as_whole_text`.
    bool whole_text = false;
};

bool is_line_literal(std::string_view text) {
    return text.find_first_of("\\^$.|?*+()[{\n\r") == std::string_view::npos;
}

// Whether a search of the whole text finds, for every line holding a match, a match that
// starts in that line or before it. It does when every way the pattern matches depends on the
// matched characters alone: nothing tests what lies around them (anchors, lookaround, \A \z
// \Z \G \K, backreferences, \R, \X) and nothing cuts backtracking short (atomic groups,
// possessive quantifiers, verbs); then the characters of a line's match match the same way
// inside the whole text. Each line a whole-text match starts in is still matched on its own,
// so the answer is the line-by-line one, at one search per file and per candidate line
// instead of one per line. Anything this reading is unsure of (\Q, (?x), named groups, ...)
// answers false.
bool searchable_as_whole_text(std::string_view p) {
    constexpr std::string_view kContextEscapes = "AzZGKRXQEgk0123456789";
    constexpr std::string_view kBracedEscapes = "pPxoN";
    constexpr std::string_view kInlineFlags = "imsnUJ-";
    bool in_class = false;
    bool class_opened = false;
    bool after_quantifier = false;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const char c = p[i];
        if (c == '\\') {
            if (++i >= p.size()) return false;
            const char escaped = p[i];
            if (kContextEscapes.find(escaped) != std::string_view::npos) {
                if (!in_class || escaped == 'Q' || escaped == 'E') return false;
            }
            if (kBracedEscapes.find(escaped) != std::string_view::npos && i + 1 < p.size() && p[i + 1] == '{') {
                const std::size_t close = p.find('}', i + 1);
                if (close == std::string_view::npos) return false;
                i = close;
            }
            if (escaped == 'c') ++i;
            after_quantifier = false;
            class_opened = false;
            continue;
        }
        if (in_class) {
            // A "]" first in a class (after "[" or "[^") stands for itself.
            if (c == ']' && !class_opened) in_class = false;
            class_opened = false;
            continue;
        }
        switch (c) {
        case '^':
        case '$':
            return false;
        case '[':
            in_class = true;
            class_opened = true;
            if (i + 1 < p.size() && p[i + 1] == '^') ++i;
            after_quantifier = false;
            continue;
        case '(':
            if (i + 1 < p.size() && p[i + 1] == '*') return false;
            if (i + 1 < p.size() && p[i + 1] == '?') {
                std::size_t j = i + 2;
                while (j < p.size() && kInlineFlags.find(p[j]) != std::string_view::npos) ++j;
                if (j >= p.size() || (p[j] != ':' && p[j] != ')')) return false;
                i = j;
            }
            after_quantifier = false;
            continue;
        case '*':
        case '+':
        case '?':
        case '}':
            if (c == '+' && after_quantifier) return false;
            // A "?" after a quantifier makes it lazy, which changes no match's existence.
            after_quantifier = !(c == '?' && after_quantifier);
            continue;
        default:
            after_quantifier = false;
            continue;
        }
    }
    return !in_class;
}

Result<GrepPattern> compile_grep_pattern(std::string_view pattern, bool case_insensitive) {
    plumbing::RegexOptions options;
    options.case_insensitive = case_insensitive;
    options.untrusted = true;
    if (auto compiled = plumbing::Regex::compile(pattern, options)) {
        return GrepPattern{std::move(*compiled), is_line_literal(pattern), searchable_as_whole_text(pattern)};
    }
    const std::string escaped = plumbing::Regex::escape(pattern);
    auto literal = plumbing::Regex::compile(escaped, options);
    if (!literal) {
        return std::unexpected(Error::text(fmt::format("Invalid regex pattern: {}", literal.error().message)));
    }
    return GrepPattern{std::move(*literal), is_line_literal(pattern), searchable_as_whole_text(escaped)};
}

struct GrepTarget {
    const GrepPattern& pattern;
    std::size_t max_matches;
    std::vector<json>& matches;
    const OptionalToken& token;
    SkippedForSize* skipped = nullptr;
    SearchCoverage* coverage = nullptr;

    // Whether the matches are full; asked only with text or entries still unread, so a
    // full list here means the search was cut.
    bool full() const {
        if (matches.size() < max_matches) return false;
        if (coverage != nullptr) coverage->truncated = true;
        return true;
    }
    void read_one() const {
        if (coverage != nullptr) ++coverage->files_searched;
    }
};

// Whether a file of this size is left out, counting it when it is.
bool skip_for_size(off_t size, SkippedForSize* skipped, const fs::path& path, const fs::path& base) {
    if (static_cast<std::uint64_t>(size) <= kSearchReadLimit) return false;
    if (skipped != nullptr) skipped->add(detail::relative_text(path, base));
    return true;
}

json match_record(std::string_view line, const std::string& file, std::uint64_t number) {
    json record = json::object();
    record["content"] = std::string(plumbing::utf8::truncate_to_bytes(line, kMatchContentMaxBytes));
    record["file"] = file;
    record["line"] = number;
    return record;
}

// The line holding byte `pos`: its bounds without the terminator (a "\r" before the "\n"
// dropped).
std::pair<std::size_t, std::size_t> line_around(std::string_view text, std::size_t pos) {
    const std::size_t newline_before = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
    const std::size_t start = newline_before == std::string_view::npos ? 0 : newline_before + 1;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) return {start, text.size()};
    if (end > start && text[end - 1] == '\r') --end;
    return {start, end};
}

// Line by line; `text` starts at line `first_line`.
void grep_lines(std::string_view text, const std::string& file, GrepTarget& target, std::uint64_t first_line = 1) {
    detail::for_each_line(text, [&](std::string_view line, std::uint64_t counted) {
        const std::uint64_t number = first_line - 1 + counted;
        if (target.full()) return false;
        if (detail::is_cancel_poll_line(number) && is_cancelled(target.token)) return false;
        // A line whose match runs into the pattern's limits counts as no match.
        auto matched = target.pattern.regex.try_matches(line);
        if (matched && *matched) target.matches.push_back(match_record(line, file, number));
        return true;
    });
}

// One search over the whole text per candidate line: the line a match starts in. For a
// plain-text pattern that line is a match; for another pattern (`whole_text`) the line is
// then matched on its own, as the line-by-line search would.
void grep_whole_text(std::string_view text, const std::string& file, GrepTarget& target) {
    std::size_t pos = 0;
    std::size_t counted_to = 0;
    std::uint64_t line_number = 1;
    // A position at the very end starts no line (a final "\n" opens none).
    while (pos < text.size()) {
        if (target.full()) return;
        auto found = target.pattern.regex.try_find(text, pos);
        if (!found) {
            // A search over the whole rest of the file ran into the pattern's limits, which
            // one line alone would not: go on line by line from here.
            line_number += static_cast<std::uint64_t>(std::count(text.begin() + counted_to, text.begin() + pos, '\n'));
            grep_lines(text.substr(pos), file, target, line_number);
            return;
        }
        if (!*found) return;
        const std::size_t at = (*found)->begin();
        // An empty match after a final "\n" is on no line.
        if (at == text.size() && text.back() == '\n') return;
        const std::uint64_t before = line_number;
        line_number += static_cast<std::uint64_t>(std::count(text.begin() + counted_to, text.begin() + at, '\n'));
        counted_to = at;
        // The token is read whenever the lines passed over include one of 257, 513, ...
        if ((line_number - 1) / 256 != (before - 1) / 256 && is_cancelled(target.token)) return;
        const auto [start, end] = line_around(text, at);
        const std::string_view line = text.substr(start, end - start);
        bool hit = true;
        if (!target.pattern.literal) {
            // A line whose match runs into the pattern's limits counts as no match.
            auto matched = target.pattern.regex.try_matches(line);
            hit = matched && *matched;
        }
        if (hit) target.matches.push_back(match_record(line, file, line_number));
        const std::size_t next_line = text.find('\n', at);
        if (next_line == std::string_view::npos) return;
        pos = next_line + 1;
    }
}

void grep_text(std::string_view text, const std::string& file, GrepTarget& target) {
    target.read_one();
    if (target.pattern.literal || target.pattern.whole_text) grep_whole_text(text, file, target);
    else grep_lines(text, file, target);
}

// One file of the walk, opened inside its folder without following a link.
void grep_entry(const FolderListing& listing, std::string_view name, const WalkFolder& here, GrepTarget& target) {
    if (file_hook()) before_reading(here.path_of(name));
    if (is_cancelled(target.token) || here.refuses(name)) return;
    const plumbing::UniqueFd fd = detail::open_file_at(listing.fd(), name);
    if (!fd) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kSearchReadLimit) {
        if (target.skipped != nullptr) target.skipped->add(here.relative_text(name));
        return;
    }
    auto text = detail::read_text_fd_bounded(fd, {}, kSearchReadLimit);
    if (!text) return;
    grep_text(*text, here.relative_text(name), target);
}

void grep_walk(FolderListing& listing, const WalkFolder& here, std::uint64_t depth, GrepTarget& target) {
    while (auto entry = listing.next()) {
        if (target.full() || is_cancelled(target.token)) return;
        if (entry->kind == EntryKind::Link) continue;
        if (entry->kind == EntryKind::Regular) {
            grep_entry(listing, entry->name, here, target);
            continue;
        }
        if (entry->kind != EntryKind::Directory) continue;
        if (is_ignored_dir(entry->name) || here.refuses(entry->name)) continue;
        if (depth + 1 > kGrepMaxDepth || target.full() || is_cancelled(target.token)) {
            continue;
        }
        if (auto child = listing.open_child(entry->name)) grep_walk(*child, here.enter(entry->name), depth + 1, target);
    }
}

void grep_file(const fs::path& path, const fs::path& base, GrepTarget& target) {
    before_reading(path);
    if (is_cancelled(target.token) || detail::credential_refused(path)) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && skip_for_size(st.st_size, target.skipped, path, base)) {
        return;
    }
    auto text = read_text_file_bounded(path, kSearchReadLimit);
    if (!text) return;
    grep_text(*text, detail::relative_text(path, base), target);
}

} // namespace

void SkippedForSize::add(std::string shown) {
    ++count;
    if (first.size() < kListed) first.push_back(std::move(shown));
}

void SearchCoverage::add_to(json& result) const {
    if (!truncated) return;
    result["truncated"] = true;
    result["filesSearched"] = files_searched;
    result["note"] =
        fmt::format("searched the first {} files; narrow the path to search the rest", files_searched);
}

json SkippedForSize::to_json() const {
    json out = json::object();
    out["count"] = count;
    out["limitBytes"] = kSearchReadLimit;
    out["paths"] = first;
    return out;
}

void set_search_file_hook(std::function<void(const fs::path&)> hook) { file_hook() = std::move(hook); }

json SymbolRecord::to_json() const {
    json record = json::object();
    record["file"] = file;
    record["kind"] = std::string(kind);
    record["line"] = line;
    record["name"] = name;
    record["signature"] = signature;
    return record;
}

std::vector<SymbolRecord> extract_workspace_symbols_cancellable(const fs::path& search_path, const fs::path& base,
                                                                std::string_view query,
                                                                const std::optional<std::string>& kind,
                                                                std::size_t max_records, const OptionalToken& token,
                                                                SkippedForSize* skipped, SearchCoverage* coverage) {
    const auto& patterns = symbol_patterns();
    PatternMask wanted = (1u << patterns.size()) - 1;
    if (kind) {
        wanted = 0;
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            if (patterns[i].kind == *kind) wanted |= 1u << i;
        }
    }
    std::vector<SymbolRecord> records;
    std::vector<fs::path> files;
    bool truncated = false;
    collect_regular_files(search_path, files, 0, token, &truncated);
    if (coverage != nullptr) coverage->truncated = truncated;
    if (is_cancelled(token)) return records;
    if (max_records == 0) return records;
    std::sort(files.begin(), files.end());

    for (const fs::path& file : files) {
        // The limit was reached with files still unread.
        if (records.size() >= max_records) {
            if (coverage != nullptr) coverage->truncated = true;
            return records;
        }
        before_reading(file);
        if (is_cancelled(token)) return records;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && skip_for_size(st.st_size, skipped, file, base)) {
            continue;
        }
        auto text = read_text_file_bounded(file, kSearchReadLimit);
        if (!text) continue;
        if (coverage != nullptr) ++coverage->files_searched;
        const std::string relative = detail::relative_text(file, base);
        bool stop = false;
        detail::for_each_line(*text, [&](std::string_view line, std::uint64_t number) {
            // The limit was reached with lines still unread.
            if (records.size() >= max_records) {
                if (coverage != nullptr) coverage->truncated = true;
                stop = true;
                return false;
            }
            if (detail::is_cancel_poll_line(number) && is_cancelled(token)) {
                stop = true;
                return false;
            }
            const PatternMask mask = candidate_patterns(line) & wanted;
            if (mask == 0) return true;
            for (std::size_t i = 0; i < patterns.size(); ++i) {
                if ((mask & (1u << i)) == 0) continue;
                const SymbolPattern& pattern = patterns[i];
                auto match = pattern.regex.find(line);
                if (!match) continue;
                const std::string_view name = match->group(1).value_or(std::string_view{});
                if (!query.empty() && plumbing::unicode_case::to_lower(name).find(query) == std::string::npos) {
                    continue;
                }
                records.push_back(SymbolRecord{
                    relative, pattern.kind, number, std::string(name),
                    std::string(plumbing::utf8::truncate_to_bytes(plumbing::utf8::trim(line), kSignatureMaxBytes))});
                // Whether anything follows is known at the next line or file.
                if (records.size() >= max_records) return true;
            }
            return true;
        });
        if (stop) return records;
    }
    return records;
}

Result<std::vector<json>> execute_grep_search_cancellable(const fs::path& search_path, std::string_view pattern,
                                                          bool case_insensitive, std::size_t max_matches,
                                                          const OptionalToken& token, SkippedForSize* skipped,
                                                          SearchCoverage* coverage) {
    DZ_TRY(verify_model_path_access(search_path));
    if (is_cancelled(token)) return std::unexpected(Error::text(std::string(kSearchCancelled)));
    const GrepPattern compiled = DZ_TRY(compile_grep_pattern(pattern, case_insensitive));

    std::vector<json> matches;
    GrepTarget target{compiled, max_matches, matches, token, skipped, coverage};
    struct stat st {};
    if (::stat(search_path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        const std::string& raw = search_path.native();
        const std::size_t slash = raw.find_last_of('/');
        fs::path base = search_path;
        if (slash != std::string::npos) base = slash == 0 ? fs::path("/") : fs::path(raw.substr(0, slash));
        grep_file(search_path, base, target);
    } else if (matches.size() < max_matches) {
        if (auto listing = FolderListing::open(search_path)) {
            grep_walk(*listing, WalkFolder(search_path, search_path), 0, target);
        }
    }
    if (is_cancelled(token)) return std::unexpected(Error::text(std::string(kSearchCancelled)));
    return matches;
}

} // namespace dz::infrastructure::search_tools
