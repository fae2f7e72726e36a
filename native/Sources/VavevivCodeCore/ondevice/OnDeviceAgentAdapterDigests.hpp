#pragma once
// What a next-step decision needs of a long conversation and of long instructions, cut to
// character budgets that shrink with the attempt's scale.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

// The budgets of one decision attempt. The agent tries the scales in order, the next only when
// the model's context window was exceeded. Each budget is the factor times the full-scale
// budget, truncated; they are listed, not computed, so no rounding of a product can move one.
struct AgentScale {
    double factor;
    std::size_t goal; // 500 at full scale
    std::size_t latestRequest; // 600
    std::size_t stepsKept; // 8, but never fewer than 2
    std::size_t lastResult; // 900
    std::size_t rules; // 1500
    std::size_t catalogue; // 2400
};

inline constexpr std::array<AgentScale, 3> kAgentScales = {{
    {1.0, 500, 600, 8, 900, 1500, 2400},
    {0.6, 300, 360, 4, 540, 900, 1440},
    {0.35, 175, 210, 2, 315, 525, 840},
}};

struct ConversationDigest {
    struct Step {
        std::string tool;
        std::string argsSummary;
        std::string outcome;
        bool failed = false;
        std::string signature;
        bool operator==(const Step&) const = default;
    };
    struct LastResult {
        std::string tool;
        std::string text;
        bool operator==(const LastResult&) const = default;
    };

    std::string goal;
    std::optional<std::string> latestRequest;
    std::vector<Step> steps;
    std::size_t omittedSteps = 0;
    std::optional<LastResult> lastResult;
    std::optional<std::string> assistantNote;
    bool endsWithToolResult = false;
    bool lastStepFailed = false;

    static constexpr std::size_t kOutcomeLimit = 140;
    static constexpr std::size_t kAssistantNoteLimit = 300;
    static constexpr std::size_t kSummaryKeys = 3;
    static constexpr std::size_t kSummaryValueLimit = 48;

    static ConversationDigest build(const Json::array_t& messages, const AgentScale& scale);
    // The numbered step ledger, at most `budget` characters: the oldest lines go first.
    std::string ledgerText(std::size_t budget) const;
    // The first three arguments by name, bulk texts shown by their length.
    static std::string summarize(const Json& arguments);
    static bool looksFailed(std::string_view text);
    // The text of a message's "content": a string, or the texts of an array's object parts.
    static std::string extractText(const Json* content);
    // The tool name followed by the arguments as compact JSON with sorted keys; equal calls
    // give equal signatures.
    static std::string signature(std::string_view tool, const Json& arguments);

    bool operator==(const ConversationDigest&) const = default;
};

struct InstructionDigest {
    static constexpr std::size_t kLineLimit = 220;
    // Drops code blocks and the skills catalogue, folds and de-duplicates lines, and keeps the
    // first line plus the highest-scoring others, in input order, within `budget` characters.
    static std::string compact(std::string_view text, std::size_t budget);
    static double score(std::string_view line, std::size_t position);
};

} // namespace vaveviv::core
