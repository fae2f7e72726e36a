/*
 * Answers model calls from scripts and lets tests control when each answer comes. Both doubles
 * work alike: under their mutex they pick a scripted reply and record the call, then release the
 * mutex and run the reply's timing on the shared FakeClock, and at last return the reply, or a
 * cancellation if the call was stopped. The local model picks by matching rules against the
 * prompt, while the agent client takes the next reply queued for the operation. A test scripts the
 * replies first, moves the clock while a call hangs, and afterwards reads the recorded calls.
 */
#pragma once
// Test doubles of the on-device model layer: a clock in virtual time, a scripted local language
// model and a scripted agent model client. Delays run on the virtual clock, so no test sleeps.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VavevivCodeCore/foundation/MonotonicClock.hpp"
#include "VavevivCodeCore/ondevice/LocalLanguageModel.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterModelClient.hpp"

namespace vaveviv::testing {

using namespace std::chrono_literals;

// Time moves only when a test (or a scripted call) moves it.
class FakeClock final : public core::MonotonicClock {
public:
    TimePoint now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }

    // True means the deadline was reached, even if a stop was requested too; false means the stop
    // came first. A deadline already past returns at once but still counts as a started sleep.
    bool sleepUntil(TimePoint deadline, std::stop_token stop) const override {
        std::unique_lock lock(mutex_);
        // The count goes up under the same lock that the wait then releases, so once waitForSleeps
        // has seen this sleep, a following advance cannot slip in before the sleeper waits.
        ++sleepsStarted_;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return now_ >= deadline; });
        return now_ >= deadline;
    }

    void advance(Duration by) {
        std::lock_guard lock(mutex_);
        now_ += by;
        // Sleepers and waitForSleeps share one condition variable, so all are woken and each
        // checks its own condition again.
        changed_.notify_all();
    }

    // Waits (up to a real-time safety limit) until `count` sleeps have begun in all, counting
    // from the clock's creation.
    bool waitForSleeps(int count) const {
        std::unique_lock lock(mutex_);
        // The count never goes down: to wait for a second sleep after a first one, pass 2, not 1.
        // False means the limit ran out first.
        return changed_.wait_for(lock, 20s, [&] { return sleepsStarted_ >= count; });
    }

private:
    mutable std::mutex mutex_;
    // The _any variant is needed because its wait accepts a stop token and wakes when a stop is
    // requested.
    mutable std::condition_variable_any changed_;
    TimePoint now_{0};
    mutable int sleepsStarted_ = 0;
};

// How long a scripted call takes on the clock: `elapse` moves the clock forward at once and
// then answers; `hang` waits on the clock for that long, answering only if nothing stopped it
// first (a stopped call reports cancellation).
struct ScriptedTiming {
    core::MonotonicClock::Duration elapse{0};
    std::optional<core::MonotonicClock::Duration> hang;
};

// Runs a scripted call's timing. False when the call was stopped before it could answer.
inline bool runTiming(const ScriptedTiming& timing, FakeClock* clock, std::stop_token stop) {
    // Without a clock the timing is ignored, so even a scripted hang answers immediately.
    if (clock == nullptr) return !stop.stop_requested();
    // This moves the clock for everyone, so it can also wake other calls sleeping on it.
    if (timing.elapse.count() > 0) clock->advance(timing.elapse);
    // Blocks the calling thread until another thread advances the clock far enough or requests a
    // stop.
    if (timing.hang) return clock->sleepUntil(clock->now() + *timing.hang, stop);
    return !stop.stop_requested();
}

// A local language model answering by rules keyed on the prompt: the first rule whose key is
// part of the prompt (an empty key matches any) gives canned text, a sequence of snapshots,
// a JSON value or an error. A rule with uses left runs out after them.
class ScriptedLocalLanguageModel final : public core::ILocalLanguageModel {
public:
    struct Rule {
        std::string promptContains;
        std::variant<std::string, std::vector<std::string>, core::Json, core::GenError> reply;
        ScriptedTiming timing{};
        // Unset means the rule never runs out.
        std::optional<int> usesLeft{};
    };
    // The calls below fill this by position, so the order of the fields matters.
    struct Request {
        std::string operation;
        std::string instructions;
        std::string prompt;
        core::Json schema;
        bool includeSchemaInPrompt = false;
        double temperature = 0;
        bool stopped = false;
    };

    explicit ScriptedLocalLanguageModel(FakeClock* clock = nullptr) : clock_(clock) {}

    void add(Rule rule) {
        std::lock_guard lock(mutex_);
        // Rules are tried in the order they were added, so one with an empty key belongs last: it
        // would hide those after it for as long as it has uses left.
        rules_.push_back(std::move(rule));
    }
    void setAvailability(core::ModelAvailability availability) {
        std::lock_guard lock(mutex_);
        availability_ = std::move(availability);
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        // A copy, so a test can look at it while other calls are still being recorded.
        return requests_;
    }

    core::ModelAvailability availability() override {
        std::lock_guard lock(mutex_);
        return availability_;
    }

    std::expected<std::string, core::GenError> respond(const std::string& instructions,
                                                       const std::string& prompt,
                                                       std::stop_token stop) override {
        return answer({"respond", instructions, prompt, {}}, nullptr, stop);
    }

    std::expected<std::string, core::GenError> stream(const std::string& instructions,
                                                      const std::string& prompt,
                                                      const Snapshot& onSnapshot,
                                                      std::stop_token stop) override {
        return answer({"stream", instructions, prompt, {}}, &onSnapshot, stop);
    }

    std::expected<std::string, core::GenError> respondStructured(
        const std::string& instructions, const std::string& prompt, const core::Json& jsonSchema,
        bool includeSchemaInPrompt, double temperature, std::stop_token stop) override {
        return answer({"respondStructured", instructions, prompt, jsonSchema, includeSchemaInPrompt,
                       temperature},
                      nullptr, stop);
    }

private:
    std::expected<std::string, core::GenError> answer(Request request, const Snapshot* onSnapshot,
                                                      std::stop_token stop) {
        std::optional<Rule> rule;
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            for (auto& candidate : rules_) {
                // A spent rule is passed over, letting a later one match: a rule for "sum" with
                // one use, followed by an unlimited one for "sum", answers the first call, and the
                // second rule answers the rest.
                if (candidate.usesLeft && *candidate.usesLeft == 0) continue;
                if (request.prompt.find(candidate.promptContains) == std::string::npos) continue;
                // The use is spent here, even if the call is stopped before it answers.
                if (candidate.usesLeft) --*candidate.usesLeft;
                // Copied, because add may grow rules_ once the lock is released and leave a
                // reference dangling.
                rule = candidate;
                break;
            }
            // Requests are only ever appended, so the index still finds this entry later, when a
            // reference might no longer be valid. Requests that match no rule are recorded as
            // well.
            index = requests_.size();
            requests_.push_back(request);
        }
        if (!rule) return std::unexpected(core::GenError::other("no scripted rule for the prompt"));
        // Runs without the lock; a hanging call would otherwise block other calls and the test's
        // own look at requests().
        if (!runTiming(rule->timing, clock_, stop)) {
            std::lock_guard lock(mutex_);
            requests_[index].stopped = true;
            return std::unexpected(core::GenError::of(core::GenError::Kind::cancelled));
        }
        if (const auto* error = std::get_if<core::GenError>(&rule->reply))
            return std::unexpected(*error);
        // A JSON reply is returned as its text and makes no snapshots, even for a streaming call.
        if (const auto* json = std::get_if<core::Json>(&rule->reply)) return json->dump();
        std::vector<std::string> snapshots;
        if (const auto* text = std::get_if<std::string>(&rule->reply))
            snapshots.push_back(*text);
        else
            snapshots = std::get<std::vector<std::string>>(rule->reply);
        // Plain text counts as a single snapshot. The callback runs without the lock, so it may
        // call back into this object.
        if (onSnapshot != nullptr)
            for (const auto& snapshot : snapshots) (*onSnapshot)(snapshot);
        // The last snapshot is the full answer: "He", "Hello" calls back twice and returns
        // "Hello". An empty list returns an empty string without a callback.
        return snapshots.empty() ? std::string() : snapshots.back();
    }

    // Not owned: unless null, the clock must outlive this object.
    FakeClock* clock_;
    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    std::vector<Request> requests_;
    core::ModelAvailability availability_{core::ModelAvailabilityState::ready, {}};
};

// An agent model client answering each operation from its own queue of scripted replies. An
// operation with no reply left fails with "unscripted call", so a test sees every extra call.
class ScriptedModelClient final : public core::OnDeviceModelClient {
public:
    struct Reply {
        // The type held must fit the operation, as std::get throws on any other: text for choose,
        // JSON for fill, bool for confirm. A failure fits all three.
        std::variant<std::string, core::Json, bool, core::AgentFailure> value;
        ScriptedTiming timing;
    };
    struct Call {
        std::string operation;
        std::string instructions;
        std::string prompt;
        std::vector<std::string> options;
        std::string tool;
        bool stopped = false;
    };

    explicit ScriptedModelClient(FakeClock* clock = nullptr) : clock_(clock) {}

    void onChoose(std::string action, ScriptedTiming timing = {}) {
        push("choose", Reply{std::move(action), timing});
    }
    void onFill(core::Json arguments, ScriptedTiming timing = {}) {
        push("fill", Reply{std::move(arguments), timing});
    }
    void onConfirm(bool done, ScriptedTiming timing = {}) { push("confirm", Reply{done, timing}); }
    // The failure joins the back of the operation's queue, so replies queued earlier are used up
    // first. The name must be "choose", "fill" or "confirm"; under another name it would never be
    // taken.
    void failNext(const std::string& operation, core::AgentFailure failure,
                  ScriptedTiming timing = {}) {
        push(operation, Reply{std::move(failure), timing});
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> operations() const {
        std::vector<std::string> out;
        // Goes through calls(), which takes the lock itself; holding the mutex here as well would
        // deadlock.
        for (const auto& call : calls()) out.push_back(call.operation);
        return out;
    }

    std::expected<std::string, core::AgentFailure> choose(const std::string& instructions,
                                                          const std::string& prompt,
                                                          const std::vector<std::string>& options,
                                                          std::stop_token stop) const override {
        auto reply = take(Call{"choose", instructions, prompt, options, {}}, stop);
        if (!reply) return std::unexpected(reply.error());
        // The scripted action is returned without a check against the options offered.
        return std::get<std::string>(reply->value);
    }

    std::expected<core::Json, core::AgentFailure> fill(const std::string& instructions,
                                                       const std::string& prompt,
                                                       const core::AgentTool& tool,
                                                       std::stop_token stop) const override {
        // Of the tool, the record keeps just the name.
        auto reply = take(Call{"fill", instructions, prompt, {}, tool.name}, stop);
        if (!reply) return std::unexpected(reply.error());
        return std::get<core::Json>(reply->value);
    }

    std::expected<bool, core::AgentFailure> confirm(const std::string& instructions,
                                                    const std::string& prompt,
                                                    std::stop_token stop) const override {
        auto reply = take(Call{"confirm", instructions, prompt, {}, {}}, stop);
        if (!reply) return std::unexpected(reply.error());
        return std::get<bool>(reply->value);
    }

private:
    void push(const std::string& operation, Reply reply) {
        std::lock_guard lock(mutex_);
        queues_[operation].push_back(std::move(reply));
    }

    std::expected<Reply, core::AgentFailure> take(Call call, std::stop_token stop) const {
        std::optional<Reply> reply;
        std::size_t index = 0;
        {
            std::lock_guard lock(mutex_);
            // The first call of an operation creates its empty queue here, which then counts as
            // having no reply left.
            auto& queue = queues_[call.operation];
            if (!queue.empty()) {
                // Taken out for good: a call that is stopped later still uses up its reply.
                reply = std::move(queue.front());
                queue.pop_front();
            }
            index = calls_.size();
            // Recorded before the outcome is known, so unscripted and stopped calls show up in
            // calls() too.
            calls_.push_back(call);
        }
        if (!reply)
            return std::unexpected(core::AgentFailure(
                core::OnDeviceAgentError::adapterUnavailable("unscripted call")));
        if (!runTiming(reply->timing, clock_, stop)) {
            std::lock_guard lock(mutex_);
            calls_[index].stopped = true;
            return std::unexpected(core::AgentFailure(core::Cancellation{}));
        }
        if (const auto* failure = std::get_if<core::AgentFailure>(&reply->value))
            return std::unexpected(*failure);
        return std::move(*reply);
    }

    FakeClock* clock_;
    mutable std::mutex mutex_;
    // Mutable, like the mutex and the calls, because the interface's methods are const yet use up
    // replies and record calls.
    mutable std::map<std::string, std::deque<Reply>> queues_;
    mutable std::vector<Call> calls_;
};

} // namespace vaveviv::testing
