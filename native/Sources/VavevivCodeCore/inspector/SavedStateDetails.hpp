#pragma once
// The saved-state report of one conversation (the result of "state.inspect"): validated whole,
// then written as plain and styled text for the inspector. Anything malformed or out of
// bounds yields no report at all, never half of one. A plain value; it performs no I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/StyledText.hpp"

namespace vaveviv::core {

class SavedStateDetails {
public:
    static constexpr std::size_t kMaxResultBytes = 63999; // of the core's compact writer
    static constexpr std::size_t kMaxRuns = 20;
    static constexpr std::size_t kMaxTitleCharacters = 100;
    static constexpr std::size_t kMaxIssues = 4;

    struct Run {
        std::string id; // 64 lower-case hexadecimal digits
        std::string title;
        std::string state;
        std::string integrity; // "verified", "legacy" or "invalid"
        std::int64_t revision = 0;
        double updatedAt = 0; // seconds up to 10,000,000,000, milliseconds above
        std::vector<std::string> issues;

        friend bool operator==(const Run&, const Run&) = default;
    };

    struct Report {
        std::int64_t version = 1;
        std::string conversation;
        double observedAt = 0; // milliseconds since 1970
        std::int64_t verified = 0;
        std::int64_t legacy = 0;
        std::int64_t invalid = 0;
        std::int64_t interrupted = 0;
        bool more = false;
        std::string summary;
        std::string scope;
        std::string nextAction;
        std::vector<Run> runs; // newest saved update first

        friend bool operator==(const Report&, const Report&) = default;
    };

    // The report of a "state.inspect" result asked for `conversation`, or nothing when any
    // key, type or bound is wrong.
    static std::optional<SavedStateDetails> parse(const Json& result,
                                                  std::string_view conversation);

    const Report& report() const { return report_; }

    // The formatter writes an abbreviated date and a short time (DateTimeStyle::medium and
    // DateTimeStyle::shortStyle) in the user's locale and time zone.
    std::string observed(const DateTimeFormatter& format) const;
    std::string text(const DateTimeFormatter& format) const;
    StyledText attributedText(const DateTimeFormatter& format) const;

private:
    explicit SavedStateDetails(Report report) : report_(std::move(report)) {}

    Report report_;
};

} // namespace vaveviv::core
