#pragma once
// The engine's one regular-expression wrapper, over PCRE2.
//
// Every pattern is compiled in UTF mode with Unicode properties (\b, \w, \s and \d are
// Unicode-aware, (?i) folds Unicode case) and JIT-compiled where the platform allows. A
// compiled `Regex` is immutable and safe to share between threads; the match data each call
// needs lives in per-thread storage, so matching allocates nothing on the miss path.
//
// Subjects need not be valid UTF-8: invalid byte sequences simply never match anything,
// which is what tool output and file contents require.
//
// Two kinds of pattern:
// - the engine's own fixed patterns (`Regex::fixed`), which always compile and are matched
//   without resource limits, because they were written to run in linear time;
// - patterns written by the model or a user (`RegexOptions::untrusted`), which run under
//   match, depth and heap limits; the `try_` operations report a limit that was hit.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "plumbing/result.hpp"

struct pcre2_real_code_8;

namespace dz::plumbing {

struct RegexOptions {
    bool case_insensitive = false;
    bool multiline = false;
    bool dot_all = false;
    // The pattern comes from outside the engine: match under limits, refuse \C (which could
    // split a character) and overlong pattern texts.
    bool untrusted = false;
};

// Resource limits applied to untrusted patterns. The match limit bounds backtracking work
// per match call (JIT included); depth and heap bound the interpreter's memory.
inline constexpr std::uint32_t kUntrustedMatchLimit = 10'000'000;
inline constexpr std::uint32_t kUntrustedDepthLimit = 100'000;
inline constexpr std::uint32_t kUntrustedHeapLimitKib = 64 * 1024;
inline constexpr std::size_t kUntrustedMaxPatternBytes = 64 * 1024;

// One match: the subject it was found in and the byte range of every group.
class RegexMatch {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    RegexMatch(std::string_view subject, std::vector<std::size_t> offsets)
        : subject_(subject), offsets_(std::move(offsets)) {}

    std::size_t begin() const { return offsets_[0]; }
    std::size_t end() const { return offsets_[1]; }
    std::string_view text() const { return subject_.substr(begin(), end() - begin()); }
    // Number of groups including group 0.
    std::size_t size() const { return offsets_.size() / 2; }
    // The text of group `i`, or none when the group did not take part in the match.
    std::optional<std::string_view> group(std::size_t i) const;

private:
    std::string_view subject_;
    std::vector<std::size_t> offsets_;
};

// A replacement text with group references: $1, ${1}, $name, ${name}, and $$ for one
// dollar sign. After a bare "$" the reference is the longest run of ASCII letters, digits
// and "_"; a run of digits alone is a group number. A reference to a group that does not
// exist or did not take part in the match inserts nothing; a "$" that starts no reference
// stays as written.
class RegexTemplate {
public:
    explicit RegexTemplate(std::string_view text);

private:
    friend class Regex;
    struct Group {
        std::size_t number;
    };
    struct Named {
        std::string name;
    };
    using Piece = std::variant<std::string, Group, Named>;
    std::vector<Piece> pieces_;
};

class Regex {
public:
    // Compiles a pattern; the error message is PCRE2's own text and the offset of the fault.
    static Result<Regex> compile(std::string_view pattern, RegexOptions options = {});
    // Compiles one of the engine's own fixed patterns. A fixed pattern that does not compile
    // is a programming error and ends the process with a message.
    static Regex fixed(std::string_view pattern);
    // The pattern text that matches `literal` and nothing else.
    static std::string escape(std::string_view literal);
    // How many patterns this process has compiled so far.
    static std::uint64_t compile_count();

    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&& other) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
    ~Regex();

    // Number of capture groups, not counting the whole match.
    std::size_t capture_count() const { return capture_count_; }

    // For fixed patterns: an error (a limit) counts as no match.
    bool matches(std::string_view subject) const;
    std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;
    // Replaces every match, leftmost first and non-overlapping; none when nothing matched, so
    // that a miss costs one scan and no copy.
    std::optional<std::string> replace_all(std::string_view subject,
                                           const RegexTemplate& replacement) const;
    // The same, writing the result into `out` (replacing its content, keeping its capacity,
    // so a caller can reuse one buffer across calls). Returns false, with `out` cleared,
    // when nothing matched. `subject` must not point into `out`.
    bool replace_all_into(std::string_view subject, const RegexTemplate& replacement, std::string& out) const;

    // The same operations with limit errors reported.
    Result<bool> try_matches(std::string_view subject) const;
    Result<std::optional<RegexMatch>> try_find(std::string_view subject,
                                               std::size_t start = 0) const;
    // Non-overlapping matches from left to right; an empty match counts, and the search then
    // moves on by one character, so a pattern matching the empty text counts every position.
    Result<std::size_t> try_count(std::string_view subject) const;
    Result<std::optional<std::string>> try_replace_all(std::string_view subject,
                                                       const RegexTemplate& replacement) const;
    Result<bool> try_replace_all_into(std::string_view subject, const RegexTemplate& replacement,
                                      std::string& out) const;

private:
    Regex(pcre2_real_code_8* code, bool limited);

    template <class OnMatch>
    Result<bool> for_each_match(std::string_view subject, OnMatch&& on_match) const;
    int exec(std::string_view subject, std::size_t start, std::uint32_t options) const;
    void append_expansion(std::string& out, std::string_view subject,
                          const RegexTemplate& replacement, int rc) const;

    pcre2_real_code_8* code_ = nullptr;
    std::size_t capture_count_ = 0;
    bool limited_ = false;
};

} // namespace dz::plumbing
