/*
 * Compiles patterns with PCRE2 and uses them to test, find, count and replace. A compiled pattern
 * is owned by one Regex, and each search goes through exec, which leaves its offsets in match data
 * kept per thread; the caller must read them back before the next match on that thread. Repeated
 * matching runs through for_each_match, which counting and replacing share. Replacement text is
 * parsed beforehand into literal and group pieces, which are then filled in for each match. The
 * try_ methods report a matching error, while their plain counterparts turn it into the same
 * result as no match.
 */
#include "plumbing/regex.hpp"

// Must come before pcre2.h: it makes the unsuffixed PCRE2 names stand for the 8-bit library, which
// reads subjects and patterns as bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "plumbing/ascii_text.hpp"

namespace dz::plumbing {

namespace {

// Relaxed order is enough for this counter, since no other data is published through it.
std::atomic<std::uint64_t> g_compile_count{0};

// JIT-compiled matching starts with 32 KiB of stack and may grow to 1 MiB; a match that needs more
// ends with an error code, not with a miss.
constexpr std::size_t kJitStackStart = 32 * 1024;
constexpr std::size_t kJitStackMax = 1024 * 1024;

std::string pcre2_message(int code) {
    PCRE2_UCHAR buffer[256];
    int n = pcre2_get_error_message(code, buffer, sizeof buffer);
    // A negative result means that PCRE2 has no text for the code or that the buffer was too
    // small, so the bare number is reported.
    if (n < 0) return fmt::format("regular expression error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

// Match data, match contexts and the JIT stack of one thread. Matching on a thread reuses
// them, so a call allocates nothing unless a pattern needs more groups than seen before.
// Nothing calls out of the wrapper while a match is being read, so one set per thread
// is never used by two matches at once.
class ThreadMatchState {
public:
    ThreadMatchState() {
        // The stack has to exist before the contexts, because make_context attaches it to each of
        // them.
        jit_stack_ = pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr);
        unlimited_ = make_context();
        limited_ = make_context();
        if (limited_ != nullptr) {
            // A match that exceeds one of these limits comes back from exec as a negative code, so
            // the try_ methods can tell it from a miss.
            pcre2_set_match_limit(limited_, kUntrustedMatchLimit);
            pcre2_set_depth_limit(limited_, kUntrustedDepthLimit);
            pcre2_set_heap_limit(limited_, kUntrustedHeapLimitKib);
        }
        // Raised to the maximum so that PCRE2's built-in match and depth limits do not cut off an
        // ordinary pattern; the heap limit keeps the library's default.
        if (unlimited_ != nullptr) {
            pcre2_set_match_limit(unlimited_, UINT32_MAX);
            pcre2_set_depth_limit(unlimited_, UINT32_MAX);
        }
    }
    ~ThreadMatchState() {
        if (data_ != nullptr) pcre2_match_data_free(data_);
        if (unlimited_ != nullptr) pcre2_match_context_free(unlimited_);
        if (limited_ != nullptr) pcre2_match_context_free(limited_);
        if (jit_stack_ != nullptr) pcre2_jit_stack_free(jit_stack_);
    }
    ThreadMatchState(const ThreadMatchState&) = delete;
    ThreadMatchState& operator=(const ThreadMatchState&) = delete;

    // Grows only, with room for at least 16 pairs. Growing frees the old block and the offsets in
    // it, so results are read back by asking for the same number of pairs as the match did, which
    // returns the same block.
    pcre2_match_data* data(std::size_t pairs) {
        if (data_ == nullptr || pairs > pairs_) {
            if (data_ != nullptr) pcre2_match_data_free(data_);
            pairs_ = std::max<std::size_t>(pairs, 16);
            data_ = pcre2_match_data_create(static_cast<std::uint32_t>(pairs_), nullptr);
        }
        return data_;
    }
    pcre2_match_context* context(bool limited) const { return limited ? limited_ : unlimited_; }

private:
    pcre2_match_context* make_context() const {
        pcre2_match_context* context = pcre2_match_context_create(nullptr);
        if (context != nullptr && jit_stack_ != nullptr) {
            pcre2_jit_stack_assign(context, nullptr, jit_stack_);
        }
        return context;
    }

    pcre2_match_data* data_ = nullptr;
    std::size_t pairs_ = 0;
    pcre2_jit_stack* jit_stack_ = nullptr;
    pcre2_match_context* unlimited_ = nullptr;
    pcre2_match_context* limited_ = nullptr;
};

ThreadMatchState& thread_state() {
    // Built on a thread's first match and destroyed when that thread ends, so no locking is
    // needed.
    thread_local ThreadMatchState state;
    return state;
}

// Offset of the character after the one at `pos` (an invalid byte counts as one).
std::size_t next_char(std::string_view s, std::size_t pos) {
    // Steps over UTF-8 continuation bytes (10xxxxxx): from the start of "é" (C3 A9) at 0 the
    // result is 2. At the end of the text it gives size + 1, which ends the loop in
    // for_each_match.
    ++pos;
    while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

Error match_error(int rc) { return Error::coded("REGEX_MATCH_FAILED", pcre2_message(rc)); }

} // namespace

std::optional<std::string_view> RegexMatch::group(std::size_t i) const {
    // A group that took no part in the match is absent, whereas a group that matched nothing gives
    // an empty view.
    if (i >= size() || offsets_[2 * i] == npos) return std::nullopt;
    return subject_.substr(offsets_[2 * i], offsets_[2 * i + 1] - offsets_[2 * i]);
}

// Reads "$1", "$name", "${name}" and "$$"; a "$" that starts none of these stays as text.
// Malformed references are therefore kept literally and parsing cannot fail.
RegexTemplate::RegexTemplate(std::string_view text) {
    std::string literal;
    auto flush = [&] {
        // The exchange leaves the buffer empty for the next run, and skipping empty runs keeps
        // blank pieces out of the list.
        if (!literal.empty()) pieces_.emplace_back(std::exchange(literal, {}));
    };
    auto add_reference = [&](std::string_view name) {
        flush();
        if (all_ascii_digits(name)) {
            std::size_t number = 0;
            for (char c : name) {
                // Digits are ignored once the value passes 1,000,000, so a long number cannot
                // overflow: "99999999" stops at 9,999,999. A number that high names no group and
                // expands to nothing.
                number = number > 1'000'000 ? number : number * 10 + static_cast<std::size_t>(c - '0');
            }
            pieces_.emplace_back(Group{number});
        } else {
            pieces_.emplace_back(Named{std::string(name)});
        }
    };
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c != '$' || i + 1 >= text.size()) {
            literal.push_back(c);
            ++i;
            continue;
        }
        char next = text[i + 1];
        if (next == '$') {
            literal.push_back('$');
            i += 2;
        } else if (next == '{') {
            std::size_t close = text.find('}', i + 2);
            std::string_view name =
                close == std::string_view::npos ? std::string_view{} : text.substr(i + 2, close - i - 2);
            // Only the "$" is taken as text here and reading resumes at the "{", so later
            // references still count: "${a$1}" becomes "${a", group 1 and "}".
            if (name.empty() || !std::all_of(name.begin(), name.end(), is_name_char)) {
                literal.push_back('$');
                ++i;
            } else {
                add_reference(name);
                i = close + 1;
            }
        } else if (is_name_char(next)) {
            // The longest run of name characters is taken, so "$1a" refers to a group named "1a";
            // group 1 followed by "a" has to be written "${1}a".
            std::size_t end = i + 1;
            while (end < text.size() && is_name_char(text[end])) ++end;
            add_reference(text.substr(i + 1, end - i - 1));
            i = end;
        } else {
            literal.push_back('$');
            ++i;
        }
    }
    flush();
}

Result<Regex> Regex::compile(std::string_view pattern, RegexOptions options) {
    // Checked before compiling, so an overlong pattern costs no compile work and is not counted.
    if (options.untrusted && pattern.size() > kUntrustedMaxPatternBytes) {
        return std::unexpected(Error::coded(
            "INVALID_REGEX", fmt::format("pattern is longer than {} bytes", kUntrustedMaxPatternBytes)));
    }
    // With UCP, \d, \w and \b follow Unicode properties, so \d also matches digits outside ASCII.
    // MATCH_INVALID_UTF lets a subject with broken UTF-8 be searched instead of rejected; the
    // pattern itself must still be valid.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (options.case_insensitive) flags |= PCRE2_CASELESS;
    if (options.multiline) flags |= PCRE2_MULTILINE;
    if (options.dot_all) flags |= PCRE2_DOTALL;
    // \C matches a single byte and could end a match inside a character; with this flag a pattern
    // that uses it does not compile.
    if (options.untrusted) flags |= PCRE2_NEVER_BACKSLASH_C;

    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     flags, &error_code, &error_offset, nullptr);
    // Counts attempts, including those that fail just below.
    g_compile_count.fetch_add(1, std::memory_order_relaxed);
    if (code == nullptr) {
        return std::unexpected(Error::coded(
            "INVALID_REGEX", fmt::format("{} at offset {}", pcre2_message(error_code), error_offset)));
    }
    // Without JIT support the interpreter runs the same pattern, only slower.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    return Regex(code, options.untrusted);
}

// For patterns written into the program: a failure to compile prints the pattern and ends the
// process, so callers have no error to handle.
Regex Regex::fixed(std::string_view pattern) {
    auto compiled = compile(pattern);
    if (!compiled) {
        std::fprintf(stderr, "internal regular expression does not compile: %.*s: %s\n",
                     static_cast<int>(pattern.size()), pattern.data(), compiled.error().message.c_str());
        std::abort();
    }
    return std::move(*compiled);
}

// Turns "a.b" and a line feed into "a\.b\x{0a}". Letters and digits stay bare because a backslash
// would give many of them a meaning, as in \d, and bytes from 0x80 up are copied so that UTF-8
// sequences stay whole.
std::string Regex::escape(std::string_view literal) {
    std::string out;
    out.reserve(literal.size() * 2);
    for (char c : literal) {
        auto u = static_cast<unsigned char>(c);
        // Any ASCII character that is neither a letter nor a digit may be escaped and then
        // stands for itself; escaping them all also covers white space under (?x).
        bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (u < 0x80 && !alnum && u >= 0x20 && u != 0x7F) {
            out.push_back('\\');
            out.push_back(c);
        } else if (u < 0x20 || u == 0x7F) {
            out.append(fmt::format("\\x{{{:02x}}}", u));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::uint64_t Regex::compile_count() { return g_compile_count.load(std::memory_order_relaxed); }

// Takes ownership of the code, which must not be null. The group count is stored because each
// match needs one offset pair per group plus one for the whole match.
Regex::Regex(pcre2_real_code_8* code, bool limited) : code_(code), limited_(limited) {
    std::uint32_t count = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &count);
    capture_count_ = count;
}

// The source is left with a null code, so its destructor frees nothing; it can then only be
// assigned to or destroyed.
Regex::Regex(Regex&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)),
      capture_count_(other.capture_count_),
      limited_(other.limited_) {}

Regex& Regex::operator=(Regex&& other) noexcept {
    // Without this check a self-move would free the code it is about to keep.
    if (this != &other) {
        if (code_ != nullptr) pcre2_code_free(code_);
        code_ = std::exchange(other.code_, nullptr);
        capture_count_ = other.capture_count_;
        limited_ = other.limited_;
    }
    return *this;
}

Regex::~Regex() {
    if (code_ != nullptr) pcre2_code_free(code_);
}

// Starts at an offset instead of cutting the subject, so lookbehind, \b and ^ still see the text
// before it. As the match data has room for every group, a success returns the highest matched
// group plus one and never 0.
int Regex::exec(std::string_view subject, std::size_t start, std::uint32_t options) const {
    ThreadMatchState& state = thread_state();
    pcre2_match_data* data = state.data(capture_count_ + 1);
    if (data == nullptr) return PCRE2_ERROR_NOMEMORY;
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                         options, data, state.context(limited_));
    if (rc > 0) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
        // \K inside a lookahead can end a match before its start; such a match has no text.
        if (ov[0] > ov[1]) return PCRE2_ERROR_BADSUBSPATTERN;
    }
    return rc;
}

// Calls on_match(ovector, rc) for each match from left to right until it returns false.
// Returns whether anything matched.
template <class OnMatch>
Result<bool> Regex::for_each_match(std::string_view subject, OnMatch&& on_match) const {
    bool any = false;
    std::size_t pos = 0;
    std::uint32_t options = 0;
    // The end position is included because an empty match can occur there.
    while (pos <= subject.size()) {
        int rc = exec(subject, pos, options);
        if (rc == PCRE2_ERROR_NOMATCH) {
            // A miss with plain options has searched the whole rest of the subject, so there is
            // nothing more to find.
            if (options == 0) break;
            // The last match was empty and nothing longer starts there: move on one character.
            pos = next_char(subject, pos);
            options = 0;
            continue;
        }
        if (rc < 0) return std::unexpected(match_error(rc));
        any = true;
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(thread_state().data(capture_count_ + 1));
        // Copied before the callback runs, so that moving on does not depend on what the match
        // data holds afterwards.
        std::size_t match_begin = ov[0];
        std::size_t match_end = ov[1];
        if (!on_match(ov, rc)) break;
        pos = match_end;
        // After an empty match, the same position is tried once more for a non-empty one; without
        // this the loop would never advance. "x*" in "axb" gives an empty match at 0, "x" at 1,
        // and empty matches at 2 and 3.
        options = match_begin == match_end ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    }
    return any;
}

// Reads the offsets of the latest match on this thread, so no other match may run between exec and
// this call.
void Regex::append_expansion(std::string& out, std::string_view subject,
                             const RegexTemplate& replacement, int rc) const {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(thread_state().data(capture_count_ + 1));
    auto append_group = [&](std::size_t number) {
        // Groups from rc upwards were not set by this match: "(a)|(b)" on "a" gives rc 2, so "$2"
        // adds nothing. Number 0 inserts the whole match.
        if (number >= static_cast<std::size_t>(rc) || ov[2 * number] == PCRE2_UNSET) return;
        out.append(subject.substr(ov[2 * number], ov[2 * number + 1] - ov[2 * number]));
    };
    for (const auto& piece : replacement.pieces_) {
        if (const auto* literal = std::get_if<std::string>(&piece)) {
            out.append(*literal);
        } else if (const auto* group = std::get_if<RegexTemplate::Group>(&piece)) {
            append_group(group->number);
        } else {
            const auto& name = std::get<RegexTemplate::Named>(piece).name;
            // The name is looked up for each match, as the template is not tied to a pattern. An
            // unknown name gives a negative number and expands to nothing.
            int number = pcre2_substring_number_from_name(code_, reinterpret_cast<PCRE2_SPTR>(name.c_str()));
            if (number > 0) append_group(static_cast<std::size_t>(number));
        }
    }
}

bool Regex::matches(std::string_view subject) const {
    auto result = try_matches(subject);
    return result && *result;
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const {
    auto result = try_find(subject, start);
    return result ? *std::move(result) : std::nullopt;
}

// An absent result means that nothing matched or that matching failed; try_replace_all keeps the
// two apart.
std::optional<std::string> Regex::replace_all(std::string_view subject,
                                              const RegexTemplate& replacement) const {
    auto result = try_replace_all(subject, replacement);
    return result ? *std::move(result) : std::nullopt;
}

Result<bool> Regex::try_matches(std::string_view subject) const {
    int rc = exec(subject, 0, 0);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) return std::unexpected(match_error(rc));
    return true;
}

Result<std::optional<RegexMatch>> Regex::try_find(std::string_view subject, std::size_t start) const {
    // PCRE2 reports a start past the end as an error; here it counts as a miss.
    if (start > subject.size()) return std::nullopt;
    int rc = exec(subject, start, 0);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) return std::unexpected(match_error(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(thread_state().data(capture_count_ + 1));
    // The offsets are copied out so that the result outlives the next match on this thread. Slots
    // start as npos, so groups beyond rc read as absent.
    std::vector<std::size_t> offsets(2 * (capture_count_ + 1), RegexMatch::npos);
    for (std::size_t i = 0; i < 2 * static_cast<std::size_t>(rc); ++i) {
        offsets[i] = ov[i] == PCRE2_UNSET ? RegexMatch::npos : ov[i];
    }
    return RegexMatch(subject, std::move(offsets));
}

Result<std::size_t> Regex::try_count(std::string_view subject) const {
    std::size_t count = 0;
    DZ_TRY(for_each_match(subject, [&](const PCRE2_SIZE*, int) {
        ++count;
        return true;
    }));
    return count;
}

Result<std::optional<std::string>> Regex::try_replace_all(std::string_view subject,
                                                          const RegexTemplate& replacement) const {
    std::string out;
    if (!DZ_TRY(try_replace_all_into(subject, replacement, out))) return std::nullopt;
    return out;
}

// Clearing keeps the capacity of `out`, so a caller can reuse one buffer. `out` must not hold the
// subject's own text, since it is emptied before the subject is read.
Result<bool> Regex::try_replace_all_into(std::string_view subject, const RegexTemplate& replacement,
                                         std::string& out) const {
    out.clear();
    // End of the last match in the subject; what lies between it and the next match is copied
    // unchanged. Replacing "b+" with "-" in "abbc" appends "a" and "-", sets this to 3, and the
    // tail adds "c".
    std::size_t copied = 0;
    auto any = for_each_match(subject, [&](const PCRE2_SIZE* ov, int rc) {
        // Sized on the first hit only: a miss must cost no allocation.
        if (copied == 0 && out.empty()) out.reserve(subject.size() + 64);
        out.append(subject.substr(copied, ov[0] - copied));
        append_expansion(out, subject, replacement, rc);
        copied = ov[1];
        return true;
    });
    if (!any || !*any) {
        // An error can come after some replacements were written, so the partial text is dropped.
        out.clear();
        if (!any) return std::unexpected(any.error());
        return false;
    }
    out.append(subject.substr(copied));
    return true;
}

// On false `out` is empty, whether nothing matched or matching failed, so the caller must go on
// using the subject.
bool Regex::replace_all_into(std::string_view subject, const RegexTemplate& replacement, std::string& out) const {
    auto result = try_replace_all_into(subject, replacement, out);
    return result && *result;
}

} // namespace dz::plumbing
