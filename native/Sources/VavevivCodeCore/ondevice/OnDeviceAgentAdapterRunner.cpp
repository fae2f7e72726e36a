/*
 * Turns a chat request into a single decision by asking the model narrow questions: whether the
 * task is done, which action comes next and with what arguments. decide tries the scales in turn
 * and starts the whole attempt again after a context overflow; decideOnce holds the attempt itself
 * and returns either a checked tool call or an answer plan. Model calls go through bounded, which
 * limits their time and links them to the caller's stop token, while checkpoint enforces the
 * overall limit between calls. Exclusions, hints and repeat counts are locals of decideOnce, so
 * nothing carries over between scales or requests.
 */
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterRunner.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kSummaryHint =
    "You have used many steps. Summarize what was done and what remains.";

// A failure holding another alternative, such as Cancellation, yields a null pointer here and so
// is never taken for an overflow.
bool isContextOverflow(const AgentFailure& failure) {
    const auto* error = std::get_if<OnDeviceAgentError>(&failure);
    return error != nullptr && error->kind == OnDeviceAgentError::Kind::contextOverflow;
}

std::unexpected<AgentFailure> failWith(AgentFailure failure) {
    return std::unexpected(std::move(failure));
}

} // namespace

OnDeviceAgentRunner::OnDeviceAgentRunner(const OnDeviceModelClient& client,
                                         const MonotonicClock& clock,
                                         MonotonicClock::Duration modelCallLimit,
                                         MonotonicClock::Duration decisionLimit)
    : client_(client), clock_(clock), modelCallLimit_(modelCallLimit),
      decisionLimit_(decisionLimit) {}

std::expected<AgentDecision, AgentFailure> OnDeviceAgentRunner::decide(
    const std::string& model, const Json::array_t& messages, const Json::array_t& rawTools,
    std::stop_token stop) const {
    // One deadline for every scale: a smaller attempt does not get a fresh 150 seconds.
    const auto started = clock_.now();
    for (const auto& scale : kAgentScales) {
        auto decision = decideOnce(model, messages, rawTools, scale, started, stop);
        // Only an overflow moves on to the next scale. A decision, a timeout, a cancellation or an
        // unavailable adapter ends the loop at once.
        if (decision || !isContextOverflow(decision.error())) return decision;
    }
    return failWith(OnDeviceAgentError::contextOverflow());
}

std::optional<AgentFailure> OnDeviceAgentRunner::checkpoint(MonotonicClock::TimePoint started,
                                                            std::stop_token stop) const {
    // Cancellation is tested first, so a request that is both cancelled and late reports the
    // cancellation.
    if (stop.stop_requested()) return Cancellation{};
    // This limit is read only between calls and does not interrupt one. With the defaults, a call
    // begun at 149 s may still use its own 60 s and end near 209 s; the next checkpoint then
    // fails.
    if (clock_.now() - started > decisionLimit_) return OnDeviceAgentError::timedOut();
    return std::nullopt;
}

// The model call and a timer race; the first to finish decides, the other is stopped. The
// caller's cancellation reaches the model call through the linked stop source. Both threads
// are joined before returning, so a call that lost the race has ended by then.
template <class T, class Call>
std::expected<T, AgentFailure> OnDeviceAgentRunner::bounded(Call&& call,
                                                            std::stop_token stop) const {
    // Both threads capture these locals by reference. They are declared before the threads, so
    // they are destroyed after them on every way out.
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<std::expected<T, AgentFailure>> result;
    bool timerFired = false;

    std::stop_source callStop;
    // If the caller has already asked to stop, the callback runs right here, and the call starts
    // with a stopped token.
    std::stop_callback forward(stop, [&] { callStop.request_stop(); });
    const auto deadline = clock_.now() + modelCallLimit_;
    std::jthread timer([&](std::stop_token timerStop) {
        // A false return ends the timer without setting timerFired, so a stopped timer is not
        // counted as a timeout.
        if (!clock_.sleepUntil(deadline, timerStop)) return;
        std::lock_guard lock(mutex);
        timerFired = true;
        finished.notify_all();
    });
    std::jthread modelCall([&] {
        // The call runs without the mutex; holding it here would keep the timer from recording the
        // timeout while the model is busy.
        auto value = call(callStop.get_token());
        std::lock_guard lock(mutex);
        result.emplace(std::move(value));
        finished.notify_all();
    });

    bool callWon = false;
    {
        std::unique_lock lock(mutex);
        finished.wait(lock, [&] { return result.has_value() || timerFired; });
        // When both have finished by the time the waiter wakes, the result wins over the timeout.
        callWon = result.has_value();
    }
    if (callWon) {
        // Without this request the join would last until the deadline, even after a quick answer.
        timer.request_stop();
        timer.join();
        modelCall.join();
        return std::move(*result);
    }
    // The timeout is returned only once the call has reacted to the stop and ended; a result it
    // still delivers is dropped.
    callStop.request_stop();
    modelCall.join();
    timer.join();
    return failWith(OnDeviceAgentError::timedOut());
}

std::expected<AgentDecision, AgentFailure> OnDeviceAgentRunner::decideOnce(
    const std::string& model, const Json::array_t& messages, const Json::array_t& rawTools,
    const AgentScale& scale, MonotonicClock::TimePoint started, std::stop_token stop) const {
    const auto tools = orderedTools(AgentTool::parse(rawTools));
    const auto digest = ConversationDigest::build(messages, scale);
    const auto chosenPersona = persona(model);
    const auto operatingRules = rules(messages, scale.rules);
    const auto catalogue = catalog(tools, scale.catalogue);
    std::set<std::string> excluded;
    std::optional<std::string> hint;
    std::size_t repeats = 0;
    // Omitted steps count too: 20 omitted and 4 kept make 24, which reaches kStepLimit even though
    // the digest lists only 4.
    const std::size_t totalSteps = digest.omittedSteps + digest.steps.size();

    // The model is asked whether the task is complete only after a successful tool result and with
    // 1 to 23 steps. From 24 on the loop below answers with the summary hint, so the question
    // would be wasted.
    if (digest.endsWithToolResult && !digest.lastStepFailed && totalSteps >= 1 &&
        totalSteps < kStepLimit) {
        auto done = bounded<bool>(
            [&](std::stop_token s) {
                return client_.confirm(verifierInstructions(chosenPersona, operatingRules),
                                       verifierPrompt(digest), s);
            },
            stop);
        // An overflow in this call also ends the attempt, which lets decide go on to the next
        // scale.
        if (!done) return failWith(done.error());
        if (*done) return answerPlan(chosenPersona, operatingRules, digest, std::nullopt);
    }

    // Each pass either returns or excludes one more tool and raises repeats. With kRepeatLimit at
    // 2, the model routes at most twice before an answer is forced.
    for (;;) {
        if (auto failure = checkpoint(started, stop)) return failWith(*failure);
        // The pointers refer to elements of tools, which is const and stays in place for the whole
        // attempt.
        std::vector<const AgentTool*> available;
        for (const auto& tool : tools)
            if (!excluded.contains(tool.name) && catalogue.contains(tool.name))
                available.push_back(&tool);
        if (available.empty())
            return answerPlan(chosenPersona, operatingRules, digest,
                              totalSteps >= kStepLimit ? std::optional<std::string>(kSummaryHint)
                                                       : hint);
        if (totalSteps >= kStepLimit)
            return answerPlan(chosenPersona, operatingRules, digest, std::string(kSummaryHint));
        if (repeats == kRepeatLimit) return answerPlan(chosenPersona, operatingRules, digest, hint);

        std::vector<std::string> choices;
        // The answer comes first once a step exists and last before that: with tools read and
        // edit, the list is "read, edit, answer" at step 0 and "answer, read, edit" afterwards.
        if (totalSteps > 0) choices.push_back("answer");
        for (const auto* tool : available) choices.push_back(tool->name);
        if (totalSteps == 0) choices.push_back("answer");

        auto chosen = bounded<std::string>(
            [&](std::stop_token s) {
                return client_.choose(
                    decisionInstructions(chosenPersona, operatingRules, catalogue.lines(excluded)),
                    decisionPrompt(digest, hint), choices, s);
            },
            stop);
        if (!chosen) return failWith(chosen.error());
        if (std::find(choices.begin(), choices.end(), *chosen) == choices.end())
            return failWith(
                OnDeviceAgentError::adapterUnavailable("router returned an unknown action"));
        if (*chosen == "answer") return answerPlan(chosenPersona, operatingRules, digest, hint);
        const auto found =
            std::find_if(available.begin(), available.end(),
                         [&](const AgentTool* tool) { return tool->name == *chosen; });
        if (found == available.end())
            return failWith(
                OnDeviceAgentError::adapterUnavailable("router chose an unavailable tool"));
        const AgentTool& tool = **found;

        std::vector<std::string> problems;
        Json arguments;
        // At most two tries: the first without problems, the second with those of the first. A
        // second failure becomes an answer plan whose hint names the tool and its problems, not an
        // error.
        for (int attempt = 0;; ++attempt) {
            if (auto failure = checkpoint(started, stop)) return failWith(*failure);
            auto filled = bounded<Json>(
                [&](std::stop_token s) {
                    return client_.fill(
                        fillInstructions(tool, chosenPersona, operatingRules, problems),
                        decisionPrompt(digest, std::nullopt), tool, s);
                },
                stop);
            if (!filled) return failWith(filled.error());
            auto normalized = ArgumentCheck::normalize(*filled, tool);
            if (normalized.problems.empty()) {
                arguments = std::move(normalized.args);
                break;
            }
            if (attempt == 0) {
                problems = std::move(normalized.problems);
                continue;
            }
            return answerPlan(chosenPersona, operatingRules, digest,
                              "The " + tool.name + " tool could not be called (" +
                                  joined(normalized.problems, "; ") + "). Explain what is needed.");
        }

        const auto callSignature = ConversationDigest::signature(tool.name, arguments);
        // The search runs backwards, so the hint quotes the latest matching step. Steps counted
        // only in omittedSteps are not compared.
        const auto repeat = std::find_if(
            digest.steps.rbegin(), digest.steps.rend(),
            [&](const ConversationDigest::Step& step) { return step.signature == callSignature; });
        if (repeat == digest.steps.rend()) return ToolCallDecision{tool.name, std::move(arguments)};
        // The whole tool is excluded, not just these arguments, so the next pass has to choose
        // another tool or answer.
        excluded.insert(tool.name);
        hint = "You already ran " + tool.name + "(" + repeat->argsSummary + ") \u2192 " +
               repeat->outcome +
               ". Do not repeat it. Choose a different action, or answer if the task is complete.";
        ++repeats;
    }
}

} // namespace vaveviv::core
