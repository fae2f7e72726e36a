#pragma once
// The application's one regular-expression engine: ICU, which the core already links for its
// text helpers. Patterns are written in ICU syntax with inline flags ("(?i)", "(?m)"), lazy
// quantifiers and Unicode-aware \b \d \s \w. Build each pattern once (a function-local static)
// and share it: a compiled pattern is immutable and may be used from any thread; every search
// makes its own matcher.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

class Regex {
public:
    // Byte offsets into the searched UTF-8 text; UTF-16 units for a UTF-16 text.
    struct Match {
        std::size_t begin = 0;
        std::size_t end = 0;
        // Capture group 1; empty range at `begin` when the pattern has none or it did not take
        // part.
        std::size_t groupBegin = 0;
        std::size_t groupEnd = 0;
    };

    // A pattern that does not compile matches nothing; the patterns are constants of this
    // program, and their tests show that each compiles.
    explicit Regex(std::string_view pattern);
    // A pattern run over text from outside (a file, a diff, a message): a search stops after
    // `workLimit` steps of ICU's match engine plus one step per `kUnitsPerWorkStep` units of
    // the text (a step is ten thousand engine operations, well under a millisecond). A linear
    // scan stays far inside that budget; a text built to make the pattern backtrack ends its
    // search early, and the matches found so far stand.
    Regex(std::string_view pattern, int workLimit);
    static constexpr int kUnitsPerWorkStep = 250;
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    bool compiled() const { return pattern_ != nullptr; }

    std::optional<Match> findFirst(std::string_view text) const;
    // Every non-overlapping match, first to last.
    std::vector<Match> findAll(std::string_view text) const;
    // `text` with every match removed.
    std::string removeAll(std::string_view text) const;
    // The same searches over UTF-16 text, whose units are what styled text counts.
    std::vector<Match> findAll(std::u16string_view text) const;
    std::size_t countMatches(std::string_view text) const;

    // A pattern that matches `literal` itself: every ASCII character other than a letter,
    // digit or underscore is escaped.
    static std::string escaped(std::string_view literal);

private:
    struct Pattern;
    std::unique_ptr<Pattern> pattern_;
    int workLimit_ = 0;
};

} // namespace vaveviv::core
