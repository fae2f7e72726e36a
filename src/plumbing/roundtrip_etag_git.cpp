/*
 * Reads git's status output, HEAD file and config text into small values by plain scanning,
 * without running git or touching the disk. The status parser cuts the text into records and hands
 * headers to `read_header` and the others to `read_change_record`, which write into or feed one
 * `PorcelainV2Status`. The two config parsers walk the lines of `split_git_lines` and give up as
 * soon as they meet an include section. Results own their strings, except those of
 * `split_git_lines` and `git_path_name`, which are views into the caller's text.
 */
#include <algorithm>
#include <cctype>
#include <utility>

#include "plumbing/ascii_text.hpp"
#include "plumbing/roundtrip_etag.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing {

namespace {

constexpr std::size_t kShortHashChars = 7;

// Strips every quote at either end, paired or not; quotes inside the text stay.
std::string_view strip_double_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

// An unsigned decimal number, with one optional leading "+"; none on anything else or on
// overflow.
std::optional<std::uint64_t> read_count(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
        // 1844674407370955161 a next digit 5 gives exactly UINT64_MAX and passes; for a 6 the
        // bound drops to 1844674407370955160 and the number is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

std::vector<std::string_view> split_white(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        const std::size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        // Trailing white space leaves `at` equal to `start`, and no empty token is added.
        if (at > start) tokens.push_back(text.substr(start, at - start));
    }
    return tokens;
}

// Splits at single spaces into at most `fields` parts; the last keeps the rest whole.
std::vector<std::string_view> split_fields(std::string_view line, std::size_t fields) {
    std::vector<std::string_view> parts;
    // Stops one short of `fields` so that the rest, spaces included, becomes the last part: "1 .M
    // a b" with 3 fields gives "1", ".M" and "a b". A line with too few spaces gives fewer parts,
    // which the caller has to check.
    while (parts.size() + 1 < fields) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) break;
        parts.push_back(line.substr(0, space));
        line.remove_prefix(space + 1);
    }
    parts.push_back(line);
    return parts;
}

std::string short_hash(std::string_view oid) {
    return std::string(oid.substr(0, std::min(oid.size(), kShortHashChars)));
}

// The order of the tests decides mixed pairs: "AD" is deleted, "RM" is renamed. Letters not tested
// here, such as "M", "T" or "C", end up as modified.
std::string change_status(char x, char y) {
    if (x == 'D' || y == 'D') return "deleted";
    if (x == 'A' || y == 'A') return "added";
    if (x == 'R' || y == 'R') return "renamed";
    return "modified";
}

// The number given to each `substr` is the length of the prefix just tested, its final space
// included; change both together. An empty or unreadable value leaves the field as it was.
void read_header(std::string_view line, PorcelainV2Status& status) {
    if (line.starts_with("# branch.head ")) {
        const std::string_view value = utf8::trim(line.substr(14));
        if (value.empty()) return;
        if (value == "(detached)") {
            // Without an oid so far, "HEAD" is stored as a placeholder, which the parser replaces
            // after its loop if an oid turned up later.
            const std::string from_oid = status.oid ? short_hash(*status.oid) : std::string();
            status.branch = from_oid.empty() ? "HEAD" : from_oid;
        } else {
            status.branch = std::string(value);
        }
    } else if (line.starts_with("# branch.oid ")) {
        const std::string_view value = utf8::trim(line.substr(13));
        // Git prints "(initial)" for a branch with no commit yet; `oid` then stays empty.
        if (!value.empty() && value != "(initial)") status.oid = std::string(value);
    } else if (line.starts_with("# branch.upstream ")) {
        const std::string_view value = utf8::trim(line.substr(18));
        if (!value.empty()) status.upstream = std::string(value);
    } else if (line.starts_with("# branch.ab ")) {
        const auto tokens = split_white(line.substr(12));
        // The two counts are told apart by place and sign: "+3 -1" gives ahead 3 and behind 1.
        if (!tokens.empty() && tokens[0].size() > 1 && tokens[0].front() == '+') {
            if (auto n = read_count(tokens[0].substr(1))) status.ahead = *n;
        }
        if (tokens.size() > 1 && tokens[1].size() > 1 && tokens[1].front() == '-') {
            if (auto n = read_count(tokens[1].substr(1))) status.behind = *n;
        }
    }
}

// One entry record of NUL-terminated output: its path is the record's last field exactly as
// the file is named, spaces, quotes and non-ASCII letters included, with nothing to unquote.
std::optional<GitStatusEntry> read_change_record(std::string_view record) {
    if (record.starts_with("? ")) {
        const std::string_view path = record.substr(2);
        if (path.empty()) return std::nullopt;
        return GitStatusEntry{std::string(path), "untracked", false, true, true};
    }
    // The number of space-separated fields of each record type, counting the type letter and the
    // path. It must be exact: one too many would cut a path at its first space, one too few would
    // leave the field before it glued on.
    std::size_t fields = 0;
    if (record.starts_with("1 ")) fields = 9;
    else if (record.starts_with("2 ")) fields = 10;
    else if (record.starts_with("u ")) fields = 11;
    else return std::nullopt;
    const auto parts = split_fields(record, fields);
    // The second field must be the two state letters, as `parts[1][0]` and `parts[1][1]` are read
    // below.
    if (parts.size() < 2 || parts[1].size() != 2) return std::nullopt;
    if (parts.size() < fields) return std::nullopt;
    const std::string_view path = parts.back();
    if (path.empty()) return std::nullopt;
    // An unmerged entry is a conflict to resolve in the working tree, whatever its two sides
    // did: it is neither staged nor an ordinary change.
    if (record.front() == 'u')
        return GitStatusEntry{std::string(path), "conflicted", false, true, false};
    const char x = parts[1][0];
    const char y = parts[1][1];
    // A dot means unchanged on that side: ".M" is unstaged only, "M." staged only, "MM" both.
    return GitStatusEntry{std::string(path), change_status(x, y), x != '.', y != '.', false};
}

} // namespace

std::vector<std::string_view> split_git_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        // Only a "\r" followed by the newline goes: "a\r\nb\r" gives "a" and "b\r".
        if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

std::string_view git_path_name(std::string_view path) {
    std::string_view rest = path;
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const std::size_t slash = rest.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    // "a/b/" gives "b", while "/", "." and "a/.." have no usable name and come back as they were
    // passed.
    if (name.empty() || name == "." || name == "..") return path;
    return name;
}

PorcelainV2Status parse_git_porcelain_v2_branch_and_entries(std::string_view text, std::size_t cap) {
    const std::size_t limit = std::max<std::size_t>(cap, 1);
    PorcelainV2Status status;
    bool original_path_follows = false;
    while (!text.empty()) {
        const std::size_t end = text.find('\0');
        const std::string_view record = text.substr(0, end);
        // The last record may lack its NUL; the whole rest is then consumed, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // A rename's or copy's record is followed by one holding the path it came from.
        if (std::exchange(original_path_follows, false)) continue;
        if (record.starts_with('#')) {
            read_header(record, status);
            continue;
        }
        if (record.size() < 2) continue;
        // Tested before the record is parsed, so exactly `limit` entries with nothing after them
        // leave `limited` false.
        if (status.entries.size() == limit) {
            status.limited = true;
            break;
        }
        // Set from the type letter alone, before parsing, so that even a malformed rename has its
        // source path skipped instead of read as a record of its own.
        original_path_follows = record.starts_with("2 ");
        if (auto entry = read_change_record(record)) status.entries.push_back(std::move(*entry));
    }
    if (status.branch == "HEAD" && status.oid) {
        std::string from_oid = short_hash(*status.oid);
        if (!from_oid.empty()) status.branch = std::move(from_oid);
    }
    return status;
}

std::optional<std::string> parse_git_head_content(std::string_view content) {
    const std::string_view text = utf8::trim(content);
    constexpr std::string_view kRef = "ref: refs/heads/";
    if (text.size() >= kRef.size() && text.starts_with(kRef)) {
        const std::string_view rest = utf8::trim(text.substr(kRef.size()));
        if (rest.empty()) return std::nullopt;
        return std::string(rest);
    }
    // At least 7 digits are required, so the shortened id is always a full 7 characters.
    if (text.size() <= 6) return std::nullopt;
    if (!std::ranges::all_of(text, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }))
        return std::nullopt;
    return short_hash(text);
}

GitConfigRemote parse_git_config_has_remote(std::string_view content) {
    bool remote = false;
    for (const std::string_view raw : split_git_lines(content)) {
        const std::string_view line = utf8::trim(raw);
        if (line.size() <= 2 || line.front() != '[' || line.back() != ']') continue;
        const std::string section = ascii_lower(line.substr(1, line.size() - 2));
        // Returns at once even if a remote was already seen, and for that reason finding a remote
        // does not end the loop. The prefix test covers "includeif" sections too.
        if (section.starts_with("include")) return GitConfigRemote::Undecided;
        if (section.size() >= 8 && section.starts_with("remote \"")) remote = true;
    }
    return remote ? GitConfigRemote::Present : GitConfigRemote::Absent;
}

GitOriginUrl parse_git_config_origin_url(std::string_view content) {
    bool in_origin = false;
    for (const std::string_view raw : split_git_lines(content)) {
        const std::string_view line = utf8::trim(raw);
        if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            const std::string section = ascii_lower(line.substr(1, line.size() - 2));
            if (section.starts_with("include")) return GitConfigUndecided{};
            // Recomputed at each section header, so a url key of another remote is not taken for
            // origin's.
            in_origin = section == "remote \"origin\"";
            continue;
        }
        if (!in_origin) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        if (ascii_lower(utf8::trim(line.substr(0, equals))) != "url") continue;
        const std::string_view value = strip_double_quotes(utf8::trim(line.substr(equals + 1)));
        // An empty value does not end the search; the first non-empty one does.
        if (!value.empty()) return std::string(value);
    }
    return std::monostate{};
}

} // namespace dz::plumbing
