#pragma once
// The code-check report of one workspace file (the result of "dazazod.check"): validated whole,
// written as plain and styled text for the inspector, the paths it names, and the review
// request the user may place in the composer. Anything malformed, out of bounds or naming an
// unsafe path yields no report at all. A plain value; it performs no I/O and sends nothing.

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

class DazazodCheckDetails {
public:
    static constexpr std::size_t kMaxResultBytes = 199999; // of the core's compact writer
    static constexpr std::size_t kMaxFiles = 48;
    static constexpr std::size_t kMaxFindings = 40;
    static constexpr std::size_t kMaxLimitations = 16;
    static constexpr std::int64_t kMaxCoverageCount = 100000;
    static constexpr std::size_t kHashCharacters = 64;
    static constexpr std::size_t kMaxMessageCharacters = 700;
    static constexpr std::size_t kMaxRemediationCharacters = 1000;
    static constexpr std::size_t kMaxPathBytes = 2048;
    static constexpr std::size_t kReviewTextCharacters = 5000;

    struct File {
        std::string path;
        std::string hash; // 64 characters

        friend bool operator==(const File&, const File&) = default;
    };

    struct Finding {
        std::string id;
        std::string rule;
        std::string severity; // "error" or "warning"
        std::string path;
        std::string message;
        std::string remediation;
        std::int64_t line = 1;
        std::int64_t column = 1;

        friend bool operator==(const Finding&, const Finding&) = default;
    };

    struct Coverage {
        std::int64_t relativeImports = 0;
        std::int64_t externalImports = 0;
        std::int64_t skipped = 0;
        std::int64_t omittedFindings = 0;
        std::vector<std::string> limitations;

        friend bool operator==(const Coverage&, const Coverage&) = default;
    };

    struct Report {
        std::int64_t version = 1;
        std::string id;
        double generatedAt = 0; // milliseconds since 1970
        std::vector<std::string> requestedPaths;
        std::string outcome; // "findings", "no-findings" or "incomplete"
        std::string summary;
        std::string scope;
        std::string nextAction;
        std::vector<File> files;
        std::vector<Finding> findings;
        Coverage coverage;

        friend bool operator==(const Report&, const Report&) = default;
    };

    // The report of a "dazazod.check" result requested for `file`, or nothing when any key,
    // type, bound or path is wrong.
    static std::optional<DazazodCheckDetails> parse(const Json& result, std::string_view file);

    // A workspace-relative path the report may name: not empty, at most 2,048 bytes, not
    // absolute, without backslash, NUL, LF or CR, and with no component (empty ones dropped)
    // that is "..", ".git", ".fendreldb" or "node_modules".
    static bool validPath(std::string_view path);

    const Report& report() const { return report_; }

    // The findings' paths, then the requested paths, each once, in first-seen order.
    std::vector<std::string> files() const;

    // "Checked <short date, short time> · Reload to recheck".
    std::string observed(const DateTimeFormatter& shortDateShortTime) const;
    // "Checked <full date, medium time> · Reload to recheck saved files".
    std::string observedDetail(const DateTimeFormatter& fullDateMediumTime) const;
    std::string text() const;
    StyledText attributedText() const;
    // The review request: what to do, then the first 5,000 characters of the report text.
    std::string reviewDraft() const;
    // `draft`, a blank line when it is not empty, and the review request, when that fits in
    // `limit` UTF-16 code units; nothing otherwise. Never cuts either text.
    std::optional<std::string> appendingReview(std::string_view draft, std::int64_t limit) const;

private:
    explicit DazazodCheckDetails(Report report) : report_(std::move(report)) {}

    std::string headline(const Finding& finding) const;

    Report report_;
};

} // namespace vaveviv::core
