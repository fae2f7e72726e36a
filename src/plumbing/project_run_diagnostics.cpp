#include "plumbing/project_run_diagnostics.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>

#include <nlohmann/json.hpp>
#endif

#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing {

namespace {

constexpr char kEscape = '\x1b';

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (auto needle : needles) {
        if (contains(text, needle)) return true;
    }
    return false;
}

// Length of the Unicode white-space character at `offset`, or 0 when there is none.
std::size_t white_space_length(std::string_view text, std::size_t offset) {
    auto c = static_cast<unsigned char>(text[offset]);
    if (c < 0x80) return (c == ' ' || (c >= '\t' && c <= '\r')) ? 1 : 0;
    auto step = utf8::decode_at(text, offset);
    return step.valid && utf8::is_white_space(step.code_point) ? step.length : 0;
}

// A token with its byte span in the text it was cut from.
struct Token {
    std::string_view text;
    std::size_t begin = 0;
    std::size_t end = 0;
};

std::vector<Token> split_tokens(std::string_view text) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    std::size_t start = 0;
    bool in_token = false;
    while (i < text.size()) {
        auto ws = white_space_length(text, i);
        if (ws > 0) {
            if (in_token) tokens.push_back({text.substr(start, i - start), start, i});
            in_token = false;
            i += ws;
            continue;
        }
        if (!in_token) {
            start = i;
            in_token = true;
        }
        auto step = utf8::decode_at(text, i);
        i += step.length;
    }
    if (in_token) tokens.push_back({text.substr(start), start, text.size()});
    return tokens;
}

// Tries one "http://" or "https://" occurrence of the preview search.
std::optional<std::string> local_address_at(std::string_view text, std::size_t pos) {
    std::size_t end = pos;
    while (end < text.size()) {
        char c = text[end];
        if (c == '"' || c == '\'' || c == ')' || c == ',' || c == ';' || c == '>' || c == ']') break;
        if (white_space_length(text, end) > 0) break;
        ++end;
    }
    auto token = text.substr(pos, end - pos);
    while (token.ends_with('.')) token.remove_suffix(1);
    std::string_view scheme;
    std::string_view rest;
    if (token.starts_with("http://")) {
        scheme = "http";
        rest = token.substr(7);
    } else if (token.starts_with("https://")) {
        scheme = "https";
        rest = token.substr(8);
    } else {
        return std::nullopt;
    }
    auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
    if (authority.empty() || contains(authority, "@") || authority.starts_with('[')) {
        return std::nullopt;
    }
    auto colon = authority.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    auto port = parse_port(authority.substr(colon + 1));
    if (!port) return std::nullopt;
    auto host = ascii_lower(authority.substr(0, colon));
    if (host == "::" || host == "::1" || host == "0.0.0.0" || host == "127.0.0.1") {
        host = "127.0.0.1";
    } else if (host != "localhost") {
        return std::nullopt;
    }
    return fmt::format("{}://{}:{}{}", scheme, host, *port, path);
}

// Bytes handled per step by the block scans below.
#if defined(__SSE2__)
constexpr std::size_t kBlock = 16;
#else
constexpr std::size_t kBlock = 8;
#endif

// A bit per byte of the `kBlock` bytes at `p` (lowest bit = first byte) that equals `a` or
// `b`; no bit at all when none does.
std::uint32_t block_matches(const char* p, char a, char b) {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(a)),
                                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(b)));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
#else
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    const std::uint64_t x = word ^ (kOnes * static_cast<unsigned char>(a));
    const std::uint64_t y = word ^ (kOnes * static_cast<unsigned char>(b));
    // Exact for the first matching byte, which is all the callers use: a borrow only ever
    // marks bytes after a true match.
    if ((((x - kOnes) & ~x) | ((y - kOnes) & ~y)) & kHighs) {
        std::uint32_t bits = 0;
        for (std::size_t k = 0; k < 8; ++k) {
            if (p[k] == a || p[k] == b) bits |= 1u << k;
        }
        return bits;
    }
    return 0;
#endif
}

// Where `needle` (not empty) next occurs at or after `from`. Candidates are the places
// where both its first and its last byte match, a block at a time; console text rarely
// has both, so few get compared in full.
std::size_t find_text(std::string_view haystack, std::string_view needle, std::size_t from) {
    const std::size_t n = needle.size();
    if (from > haystack.size() || haystack.size() - from < n) return std::string_view::npos;
    if (n == 0) return from;
    const char* data = haystack.data();
    const std::size_t last_start = haystack.size() - n;
    const char first = needle.front();
    const char last = needle.back();
    std::size_t i = from;
    while (i + kBlock + n - 1 <= haystack.size()) {
        std::uint32_t bits = block_matches(data + i, first, first) &
                             block_matches(data + i + n - 1, last, last);
        while (bits != 0) {
            const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(bits));
            if (std::memcmp(data + at + 1, needle.data() + 1, n - 1) == 0) return at;
            bits &= bits - 1;
        }
        i += kBlock;
    }
    for (; i <= last_start; ++i) {
        if (data[i] == first && std::memcmp(data + i + 1, needle.data() + 1, n - 1) == 0) return i;
    }
    return std::string_view::npos;
}

// Phrases of servers that name their port without writing out an address.
bool mentions_server_phrase(std::string_view lower) {
    return contains_any(
        lower, {"serving http", "listening on", "started server", "running on", "ready on"});
}

} // namespace

std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (!is_ascii_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string strip_ansi_sequences(std::string_view text) {
    const char* data = text.data();
    const std::size_t size = text.size();
    // The output never grows past the input. Plain text is copied a block at a time while it
    // is scanned for the next control byte: the output position never passes the input
    // position, so a whole block always fits, and bytes stored past a control byte are
    // overwritten by what follows.
    std::string out;
    out.resize_and_overwrite(size, [&](char* buf, std::size_t) {
        std::size_t o = 0;
        std::size_t i = 0;
        while (i < size) {
            while (i + kBlock <= size) {
                std::memcpy(buf + o, data + i, kBlock);
                const std::uint32_t bits = block_matches(data + i, kEscape, '\r');
                if (bits != 0) {
                    const auto plain = static_cast<std::size_t>(std::countr_zero(bits));
                    i += plain;
                    o += plain;
                    break;
                }
                i += kBlock;
                o += kBlock;
            }
            while (i < size && data[i] != kEscape && data[i] != '\r') buf[o++] = data[i++];
            if (i >= size) break;
            if (data[i] == '\r') {
                if (i + 1 < size && data[i + 1] == '\n') {
                    buf[o++] = '\n';
                    i += 2;
                } else {
                    const void* line_feed = o == 0 ? nullptr : ::memrchr(buf, '\n', o);
                    o = line_feed ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - buf) + 1 : 0;
                    i += 1;
                }
                continue;
            }
            // An escape.
            if (i + 1 >= size) break;
            char kind = data[i + 1];
            if (kind >= 40 && kind <= 43) {
                std::size_t after = i + 2;
                if (after < size) after += utf8::decode_at(text, after).length;
                i = after;
            } else if (kind == '[') {
                std::size_t j = i + 2;
                while (j < size && !(data[j] >= 64 && data[j] <= 126)) ++j;
                if (j >= size) break;
                i = j + 1;
            } else if (kind == ']') {
                std::size_t j = i + 2;
                bool ended = false;
                while (j < size) {
                    if (data[j] == '\x07') {
                        j += 1;
                        ended = true;
                        break;
                    }
                    if (data[j] == kEscape && j + 1 < size && data[j + 1] == '\\') {
                        j += 2;
                        ended = true;
                        break;
                    }
                    ++j;
                }
                if (!ended) break;
                i = j;
            } else {
                i = i + 1 + utf8::decode_at(text, i + 1).length;
            }
        }
        return o;
    });
    return out;
}

std::optional<std::uint16_t> port_after_marker(std::string_view text, std::string_view marker) {
    if (marker.empty()) return std::nullopt;
    std::size_t from = 0;
    while (true) {
        auto at = text.find(marker, from);
        if (at == std::string_view::npos) return std::nullopt;
        auto start = at + marker.size();
        auto end = start;
        while (end < text.size() && is_ascii_digit(text[end])) ++end;
        if (end > start) {
            if (auto port = parse_port(text.substr(start, end - start))) return port;
        }
        from = at + 1;
    }
}

bool may_hold_local_preview_url(std::string_view cleaned) {
    if (find_text(cleaned, "http://", 0) != std::string_view::npos) return true;
    if (find_text(cleaned, "https://", 0) != std::string_view::npos) return true;
    return mentions_server_phrase(ascii_lower(cleaned));
}

std::optional<std::string> extract_local_preview_url(std::string_view text) {
    return extract_local_preview_url_from_clean(strip_ansi_sequences(text));
}

std::optional<std::string> extract_local_preview_url_from_clean(std::string_view cleaned) {
    auto trimmed = utf8::trim(cleaned);
    if (trimmed.empty()) return std::nullopt;
    for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
        std::size_t from = 0;
        while (true) {
            auto at = find_text(trimmed, scheme, from);
            if (at == std::string_view::npos) break;
            if (auto address = local_address_at(trimmed, at)) return address;
            from = at + 1;
        }
    }
    auto lower = ascii_lower(trimmed);
    if (!mentions_server_phrase(lower)) return std::nullopt;
    if (auto port = port_after_marker(lower, "port ")) {
        return fmt::format("http://127.0.0.1:{}/", *port);
    }
    if (auto port = port_after_marker(lower, ":"); port && *port > 1023) {
        return fmt::format("http://127.0.0.1:{}/", *port);
    }
    return std::nullopt;
}

std::optional<std::uint16_t> extract_url_port(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("http://")) rest = url.substr(7);
    else if (url.starts_with("https://")) rest = url.substr(8);
    else return std::nullopt;
    auto authority = rest.substr(0, rest.find('/'));
    if (contains(authority, "@")) return std::nullopt;
    std::string_view port_text;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos || close + 1 >= authority.size() ||
            authority[close + 1] != ':') {
            return std::nullopt;
        }
        port_text = authority.substr(close + 2);
    } else {
        auto colon = authority.find(':');
        if (colon == std::string_view::npos) return std::nullopt;
        port_text = authority.substr(colon + 1);
    }
    return parse_port(port_text);
}

std::string replace_url_port(std::string_view url, std::uint16_t port) {
    std::string_view scheme;
    std::string_view rest;
    if (url.starts_with("http://")) {
        scheme = "http";
        rest = url.substr(7);
    } else if (url.starts_with("https://")) {
        scheme = "https";
        rest = url.substr(8);
    } else {
        return fmt::format("http://127.0.0.1:{}/", port);
    }
    auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
    std::string_view host = authority.starts_with('[') ? std::string_view("127.0.0.1")
                                                       : authority.substr(0, authority.find(':'));
    if (host.empty() || host == "::" || host == "0.0.0.0") host = "127.0.0.1";
    return fmt::format("{}://{}:{}{}", scheme, host, port, path);
}

std::optional<std::uint16_t> extract_command_port(std::string_view command) {
    auto tokens = split_tokens(command);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        auto token = tokens[i].text;
        bool last = i + 1 == tokens.size();
        for (std::string_view prefix : {"--port=", "-p=", "PORT="}) {
            if (token.starts_with(prefix)) {
                if (auto port = parse_port(token.substr(prefix.size()))) return port;
            }
        }
        if ((token == "-p" || token == "--port") && !last) {
            if (auto port = parse_port(tokens[i + 1].text)) return port;
        }
        if (token == "http.server") {
            if (last) return 8000;
            if (auto port = parse_port(tokens[i + 1].text)) return port;
        }
        if (token == "runserver") {
            if (last) return 8000;
            auto next = tokens[i + 1].text;
            auto colon = next.rfind(':');
            if (auto port = parse_port(colon == std::string_view::npos ? next : next.substr(colon + 1))) {
                return port;
            }
        }
    }
    return std::nullopt;
}

CommandPortRewrite rewrite_command_for_port(std::string_view command, std::uint16_t old_port,
                                            std::uint16_t new_port) {
    struct Edit {
        std::size_t begin;
        std::size_t end;
        std::string text;
    };
    const auto old_text = fmt::format("{}", old_port);
    const auto new_text = fmt::format("{}", new_port);
    auto tokens = split_tokens(command);
    std::vector<Edit> edits;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const auto& token = tokens[i];
        const Token* next = i + 1 < tokens.size() ? &tokens[i + 1] : nullptr;
        bool replaced = false;
        for (std::string_view prefix : {"--port=", "-p=", "PORT="}) {
            if (token.text.starts_with(prefix) && token.text.substr(prefix.size()) == old_text) {
                edits.push_back({token.begin, token.end, fmt::format("{}{}", prefix, new_text)});
                replaced = true;
                break;
            }
        }
        if (replaced) continue;
        if (token.text == "-p" || token.text == "--port") {
            if (next && next->text == old_text) {
                edits.push_back({next->begin, next->end, new_text});
                ++i;
            }
            continue;
        }
        if (token.text == "runserver") {
            if (next && next->text == old_text) {
                edits.push_back({next->begin, next->end, new_text});
                ++i;
                continue;
            }
            if (next) {
                auto colon = next->text.rfind(':');
                if (colon != std::string_view::npos && next->text.substr(colon + 1) == old_text) {
                    edits.push_back({next->begin, next->end,
                                     fmt::format("{}:{}", next->text.substr(0, colon), new_text)});
                    ++i;
                    continue;
                }
            }
            edits.push_back({token.end, token.end, fmt::format(" 127.0.0.1:{}", new_text)});
            continue;
        }
        if (token.text == "http.server") {
            if (next && next->text == old_text) {
                edits.push_back({next->begin, next->end, new_text});
                ++i;
            } else if (!next || next->text.starts_with('-')) {
                edits.push_back({token.end, token.end, fmt::format(" {}", new_text)});
            }
            continue;
        }
    }
    if (edits.empty()) return {std::string(command), false};
    std::string out;
    out.reserve(command.size() + 16);
    std::size_t at = 0;
    for (const auto& edit : edits) {
        out.append(command.substr(at, edit.begin - at));
        out.append(edit.text);
        at = edit.end;
    }
    out.append(command.substr(at));
    return {std::move(out), true};
}

bool package_json_has_dependency(const nlohmann::json& package_json, std::string_view name) {
    if (!package_json.is_object()) return false;
    for (const char* member : {"dependencies", "devDependencies"}) {
        auto it = package_json.find(member);
        if (it != package_json.end() && it->is_object() && it->contains(name)) return true;
    }
    return false;
}

std::optional<std::string> infer_node_script_preview_url(std::string_view script_name,
                                                         std::string_view script_command,
                                                         const nlohmann::json& package_json) {
    if (auto port = extract_command_port(script_command)) {
        return fmt::format("http://localhost:{}", *port);
    }
    auto command = ascii_lower(script_command);
    auto mentions = [&](std::string_view word) { return contains(command, word); };
    auto depends = [&](std::string_view name) { return package_json_has_dependency(package_json, name); };
    std::optional<std::uint16_t> port;
    if (mentions("vite") || depends("vite") || depends("@sveltejs/kit")) {
        port = (script_name == "preview" || mentions("vite preview")) ? 4173 : 5173;
    } else if (mentions("astro") || depends("astro")) {
        port = 4321;
    } else if (mentions("wrangler") || depends("wrangler")) {
        port = 8787;
    } else if (mentions("ng serve") || depends("@angular/cli")) {
        port = 4200;
    } else if (mentions("parcel") || depends("parcel")) {
        port = 1234;
    } else if (mentions("gatsby") || depends("gatsby")) {
        port = 8000;
    } else if (mentions("storybook") || depends("storybook")) {
        port = 6006;
    } else if (script_name == "dev" || script_name == "start" || script_name == "serve" ||
               script_name == "preview") {
        port = 3000;
    }
    if (!port) return std::nullopt;
    return fmt::format("http://localhost:{}", *port);
}

// ---------------------------------------------------------------- failure diagnosis

nlohmann::json RunFailureDiagnosis::to_json() const {
    nlohmann::json out = nlohmann::json::object();
    out["kind"] = kind;
    out["summary"] = summary;
    out["hint"] = hint;
    out["canRetryFreePort"] = can_retry_free_port;
    out["canReclaimPort"] = kind == "port_in_use" && port.has_value();
    if (port) out["port"] = *port;
    if (last_line) out["lastLine"] = *last_line;
    return out;
}

namespace {

// The lines of a text from the last to the first (a carriage return before a line feed is
// not part of its line).
template <class Visit>
void for_each_line_backwards(std::string_view text, Visit&& visit) {
    std::size_t end = text.size();
    while (true) {
        auto line_feed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
        std::size_t begin = line_feed == std::string_view::npos ? 0 : line_feed + 1;
        auto line = text.substr(begin, end - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (visit(line)) return;
        if (line_feed == std::string_view::npos) return;
        end = line_feed;
    }
}

std::optional<std::string> last_meaningful_line(std::string_view cleaned) {
    std::optional<std::string> found;
    for_each_line_backwards(cleaned, [&](std::string_view line) {
        auto trimmed = utf8::trim(line);
        if (trimmed.find_first_not_of("-=^~") == std::string_view::npos) return false;
        found = std::string(utf8::truncate_to_chars(trimmed, 180));
        return true;
    });
    return found;
}

std::optional<std::uint16_t> port_from_output(std::string_view cleaned) {
    std::optional<std::uint16_t> port;
    for_each_line_backwards(cleaned, [&](std::string_view line) {
        auto lower = ascii_lower(line);
        if (!contains_any(lower, {"eaddrinuse", "address already in use", "port "})) return false;
        for (std::string_view marker : {"port ", ":::", "127.0.0.1:", "0.0.0.0:", "localhost:"}) {
            if ((port = port_after_marker(lower, marker))) return true;
        }
        return false;
    });
    return port;
}

} // namespace

RunFailureDiagnosis diagnose_run_failure(std::string_view output,
                                         std::optional<std::int32_t> exit_code,
                                         std::string_view command,
                                         std::optional<std::string_view> preview) {
    RunFailureDiagnosis d;
    auto cleaned = strip_ansi_sequences(output);
    d.last_line = last_meaningful_line(cleaned);
    auto lower = ascii_lower(cleaned);
    if (contains_any(lower, {"address already in use", "eaddrinuse", "errno 48", "errno 98",
                             "port is already in use", "only one usage of each socket address"})) {
        d.kind = "port_in_use";
        d.can_retry_free_port = true;
        d.port = port_from_output(cleaned);
        if (!d.port && preview) d.port = extract_url_port(*preview);
        if (!d.port) d.port = extract_command_port(command);
        if (d.port) {
            d.summary = fmt::format("Port {} is already in use by another process.", *d.port);
            d.hint = fmt::format(
                "Retry on an automatically assigned free port, or free port {} and relaunch.", *d.port);
        } else {
            d.summary = "The target network port is already in use by another process.";
            d.hint = "Retry on a free port or stop the conflicting process holding the port.";
        }
    } else if (exit_code == 137 || contains(lower, "signal 9 (sigkill)")) {
        d.kind = "sigkill";
        d.summary = "Process was terminated by SIGKILL (exit code 137).";
        d.hint = "On Apple Silicon macOS, verify nested binaries and .dylib signatures with "
                 "`codesign -vvv`, or check for out-of-memory termination.";
    } else if (exit_code == 127 ||
               contains_any(lower, {"command not found",
                                    "is not recognized as an internal or external command"})) {
        d.kind = "command_not_found";
        d.summary = "Required executable or toolchain was not found in PATH.";
        d.hint = "Verify the command is installed or update the run command in Details.";
    } else if (contains_any(lower, {"modulenotfounderror", "cannot find module", "err_module_not_found"})) {
        d.kind = "missing_dependency";
        d.summary = "A required package or dependency is missing.";
        d.hint = "Install workspace dependencies (e.g. npm install / pip install) or let ZIVI "
                 "repair it.";
    } else if (contains_any(lower, {"eacces", "errno 13", "permission denied"})) {
        d.kind = "permission_denied";
        d.summary = "The process lacked permission to access a required file or port.";
        d.hint = "Check file permissions, macOS Privacy settings, or avoid privileged ports (< 1024).";
    } else {
        d.kind = "runtime_error";
        d.summary = fmt::format("The app stopped unexpectedly{}.",
                                exit_code ? fmt::format(" (exit code {})", *exit_code) : std::string());
        d.hint = "ZIVI can inspect the failure output and repair the project.";
    }
    return d;
}

// ---------------------------------------------------------------- repair prompt

namespace {

constexpr std::size_t kRepairOutputChars = 3500;

using json::member;

std::string string_or(const nlohmann::json* value, std::string_view fallback) {
    if (value && value->is_string()) return value->get<std::string>();
    return std::string(fallback);
}

} // namespace

std::string build_repair_prompt(const nlohmann::json& run_state,
                                std::optional<std::string_view> launch_id) {
    const auto* target = member(run_state, "target");
    const auto* failure = member(run_state, "failure");
    auto title = string_or(target ? member(*target, "title") : nullptr, "Project Run Target");
    auto command = string_or(target ? member(*target, "command") : nullptr, "(unknown command)");
    auto cwd = string_or(target ? member(*target, "cwd") : nullptr, ".");
    std::string exit_code = "unknown";
    if (const auto* code = member(run_state, "exitCode")) {
        if (code->is_number_unsigned()) {
            auto value = code->get<std::uint64_t>();
            if (value <= static_cast<std::uint64_t>(INT64_MAX)) exit_code = fmt::format("{}", value);
        } else if (code->is_number_integer()) {
            exit_code = fmt::format("{}", code->get<std::int64_t>());
        }
    }
    auto summary = string_or(failure ? member(*failure, "summary") : nullptr,
                             "The app stopped unexpectedly.");
    auto hint = string_or(failure ? member(*failure, "hint") : nullptr, "");
    std::optional<std::string> occupant_line;
    if (const auto* occupant = failure ? member(*failure, "occupant") : nullptr) {
        const auto* pid = member(*occupant, "pid");
        std::optional<std::uint64_t> pid_value;
        if (pid && pid->is_number_unsigned()) pid_value = pid->get<std::uint64_t>();
        else if (pid && pid->is_number_integer() && pid->get<std::int64_t>() >= 0) {
            pid_value = static_cast<std::uint64_t>(pid->get<std::int64_t>());
        }
        if (pid_value) {
            occupant_line = fmt::format("Port occupant: {} (PID {})",
                                        string_or(member(*occupant, "command"), "process"), *pid_value);
        }
    }
    // Console output: secrets go before the cut, so that a cut never leaves half a token
    // that no pattern recognises any more.
    auto output_text = string_or(member(run_state, "output"), "");
    auto console = DeterministicSecretRedactor::redact(strip_ansi_sequences(output_text));
    if (utf8::char_count(console) > kRepairOutputChars) {
        console = "…(truncated)…\n" + std::string(utf8::last_chars(console, kRepairOutputChars));
    }

    std::string prompt = "Investigate and repair the failed project run";
    if (launch_id && !launch_id->empty()) prompt += fmt::format(" (launch {})", *launch_id);
    prompt += ".\n\n";
    prompt += fmt::format("- Target: {}\n", title);
    prompt += fmt::format("- Command: `{}` (cwd: `{}`)\n", command, cwd);
    prompt += fmt::format("- Exit Code: {}\n", exit_code);
    prompt += fmt::format("- Diagnosis: {}\n", summary);
    if (!hint.empty()) prompt += fmt::format("- Hint: {}\n", hint);
    if (occupant_line) prompt += fmt::format("- {}\n", *occupant_line);
    auto trimmed = utf8::trim(console);
    if (!trimmed.empty()) {
        prompt += "\nRecent console output:\n```text\n";
        prompt += trimmed;
        prompt += "\n```\n";
    }
    prompt += "\nIdentify the root cause in this workspace, apply the minimal targeted fix, and "
              "verify the project starts cleanly.";
    // The command, summary, hint and occupant can carry credentials too.
    return DeterministicSecretRedactor::redact(prompt);
}

} // namespace dz::plumbing
