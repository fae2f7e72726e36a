#pragma once
// The on-device agent: one tool-bearing chat request in, exactly one decision out (one tool
// call with checked arguments, or the plan of an answer). The small model is asked short,
// schema-constrained questions through OnDeviceModelClient; everything it sees is digested
// under character budgets, and the whole decision is made again with smaller budgets when the
// model's context window is exceeded.

#include <chrono>
#include <expected>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MonotonicClock.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapter.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterDigests.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterModelClient.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterTools.hpp"

namespace vaveviv::core {

class OnDeviceAgentRunner {
public:
    static constexpr std::chrono::seconds kModelCallLimit{60};
    static constexpr std::chrono::seconds kDecisionLimit{150};
    static constexpr std::size_t kStepLimit = 24;
    static constexpr std::size_t kRepeatLimit = 2;
    static constexpr std::size_t kLedgerBudget = 1200;
    static constexpr std::size_t kNestedRulesBudget = 900;
    static constexpr std::size_t kCatalogueSentenceLimit = 70;
    static constexpr std::size_t kFillSentenceLimit = 200;

    // The client and the clock must outlive the runner.
    OnDeviceAgentRunner(const OnDeviceModelClient& client, const MonotonicClock& clock,
                        MonotonicClock::Duration modelCallLimit = kModelCallLimit,
                        MonotonicClock::Duration decisionLimit = kDecisionLimit);

    std::expected<AgentDecision, AgentFailure> decide(const std::string& model,
                                                      const Json::array_t& messages,
                                                      const Json::array_t& rawTools,
                                                      std::stop_token stop) const;

    // The tools offered to the routing call, cut to a character budget.
    struct Catalog {
        struct Entry {
            std::string name;
            std::string line;
            bool operator==(const Entry&) const = default;
        };
        std::vector<Entry> entries;

        // The lines of the entries not named in `excluded`, joined with "\n".
        std::string lines(const std::set<std::string>& excluded) const;
        bool contains(std::string_view name) const;
    };

    // The texts shown to the model.
    static std::vector<AgentTool> orderedTools(std::vector<AgentTool> tools);
    static Catalog catalog(const std::vector<AgentTool>& tools, std::size_t budget);
    static std::string persona(std::string_view model);
    static std::string decisionInstructions(const std::string& persona, const std::string& rules,
                                            const std::string& catalog);
    static std::string decisionPrompt(const ConversationDigest& digest,
                                      const std::optional<std::string>& hint);
    static std::string fillInstructions(const AgentTool& tool, const std::string& persona,
                                        const std::string& rules,
                                        const std::vector<std::string>& problems);
    static std::string verifierInstructions(const std::string& persona, const std::string& rules);
    static std::string verifierPrompt(const ConversationDigest& digest);
    static AnswerDecision answerPlan(const std::string& persona, const std::string& rules,
                                     const ConversationDigest& digest,
                                     const std::optional<std::string>& hint);
    // The operating rules: the system and developer texts, compacted to `budget`.
    static std::string rules(const Json::array_t& messages, std::size_t budget);

private:
    std::expected<AgentDecision, AgentFailure> decideOnce(
        const std::string& model, const Json::array_t& messages, const Json::array_t& rawTools,
        const AgentScale& scale, MonotonicClock::TimePoint started, std::stop_token stop) const;
    // Runs one model call under the per-call limit. Returns only after the call has ended.
    template <class T, class Call>
    std::expected<T, AgentFailure> bounded(Call&& call, std::stop_token stop) const;
    std::optional<AgentFailure> checkpoint(MonotonicClock::TimePoint started,
                                           std::stop_token stop) const;

    const OnDeviceModelClient& client_;
    const MonotonicClock& clock_;
    MonotonicClock::Duration modelCallLimit_;
    MonotonicClock::Duration decisionLimit_;
};

} // namespace vaveviv::core
