#pragma once
// The small value types every layer passes around: the engine configuration and its
// defaults, the five-stop execution posture, the sandbox policy a posture implies, the outcome
// of a turn, and the per-turn cancellation token.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/env.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/sandbox_policy.hpp"

namespace dz::domain::types {

// ---------------------------------------------------------------- configuration

// Where the OpenAI API lives unless configuration, the environment or the command line say
// otherwise. The host is a setting; the path is always /v1.
inline constexpr std::string_view kDefaultOpenAiBaseUrl = "https://api.openai.com/v1";
inline constexpr std::string_view kDefaultProvider = "openai";
inline constexpr std::string_view kDefaultModel = "gpt-6-luna";
inline constexpr std::string_view kDefaultSystemPrompt =
    "You are DOVOZAD-UDIZA, a riveruvu local-first software engineering agent. Own the requested "
    "outcome from inspection through verified completion.";
inline constexpr std::string_view kDefaultProfile = "ruzedozev-architect";
inline constexpr std::string_view kDefaultApiKeyVariable = "OPENAI_API_KEY";
inline constexpr std::uint64_t kDefaultMaxHistoryMessages = 40;
inline constexpr std::uint64_t kDefaultContextWindowTokens = 128000;
inline constexpr std::uint64_t kDefaultMaxOutputTokens = 8192;
inline constexpr std::uint64_t kDefaultRequestTimeoutMs = 120000;
inline constexpr std::uint64_t kDefaultMaxRounds = 32;

// The engine configuration. A plain value: the engine keeps one behind its configuration
// lock and hands out copies. Nothing is validated here; the bootstrap overwrites fields from
// the user configuration, the workspace .env and the command line.
struct AgentConfig {
    std::string provider;
    std::string model;
    std::string system_prompt;
    std::string base_url;
    std::vector<std::string> fallback_providers;
    std::optional<std::string> fallback_model;
    // The user named `model` (command line, configuration, a model switch): a failing round
    // keeps it instead of trying the catalog's substitute.
    bool model_chosen = false;
    std::optional<std::string> api_key;
    // Where `api_key` was found ("OPENAI_API_KEY in the environment"), for route reports.
    std::optional<std::string> api_key_source;
    std::optional<std::string> reasoning_effort;
    std::optional<std::string> wire_dialect;
    std::string profile;
    // Compaction threshold: more active session messages than this compact the session.
    std::uint64_t max_history_messages = 0;
    std::uint64_t context_window_tokens = 0;
    std::uint64_t max_output_tokens = 0;
    std::uint64_t request_timeout_ms = 0;
    std::map<std::string, std::string> provider_keys;
    std::map<std::string, std::string> provider_endpoints;
    float temperature = 0.0f;
    // The turn's round limit; the turn loop raises a set value to at least 1 and uses
    // kDefaultMaxRounds when it is unset.
    std::optional<std::uint64_t> max_rounds;

    // The built-in defaults. Reads OPENAI_API_KEY once through `env`: an unset, empty or
    // non-UTF-8 value leaves `api_key` absent; any other value is taken unchanged (not
    // trimmed).
    static AgentConfig make_default(const plumbing::env::Reader& env = plumbing::env::process());

    bool operator==(const AgentConfig&) const = default;
};

// ---------------------------------------------------------------- sandbox policy

// The operating-system confinement a posture implies for shell commands. The type lives
// with the sandbox profile builders in plumbing, which turn it into a sandbox.
using SandboxPolicy = plumbing::SandboxPolicy;

// ---------------------------------------------------------------- execution posture

// One of the five posture stops. Used like an enumeration (ExecutionPosture::Plan, switch on
// it, compare with ==), with the per-stop facts as members.
class ExecutionPosture {
public:
    enum Stop : std::uint8_t { Ask, AcceptEdits, Plan, AutoReview, FullAccess };

    static constexpr std::array<Stop, 5> kStops = {Ask, AcceptEdits, Plan, AutoReview, FullAccess};

    // A record field is built before it is read; the first stop stands in until then.
    constexpr ExecutionPosture() = default;
    constexpr ExecutionPosture(Stop stop) : stop_(stop) {}
    constexpr operator Stop() const { return stop_; }

    // The hyphenated form users type ("accept-edits").
    std::string_view label() const;
    // The JSON form in every record ("accept_edits").
    std::string_view wire_name() const;
    // What the command line prints ("Accept Edits").
    std::string_view display_name() const;
    SandboxPolicy sandbox_policy() const;
    // The stop after this one, wrapping from FullAccess to Ask.
    ExecutionPosture next_stop() const;

    // Authority levels (0 to 4) of whoever runs the turns. A person at the REPL or in the
    // application is attended; a one-shot run has nobody to ask.
    static constexpr std::uint8_t kUnattendedAuthority = 0;
    static constexpr std::uint8_t kAttendedAuthority = 2;

    // The posture in force while nobody chose one, by the authority level of whoever runs
    // the turns: 0 and 1 Auto-Review, 2 Accept Edits, 3, 4 and anything else Ask. Every
    // reader of an unset posture asks here, so what a prompt shows and what the turn
    // enforces cannot drift apart.
    static ExecutionPosture when_unset(std::uint8_t authority);
    // The posture in force: the one chosen, else the one above. The settings operations (the
    // REPL's prompt, `/mode`, the worker's posture methods) read it as attended.
    static ExecutionPosture in_force(std::optional<ExecutionPosture> current,
                                     std::uint8_t authority = kAttendedAuthority) {
        return current ? *current : when_unset(authority);
    }
    // The next stop after the one in force, so stepping from no posture gives Plan.
    static ExecutionPosture step_from(std::optional<ExecutionPosture> current) {
        return in_force(current).next_stop();
    }

    // Reads a label or alias typed by a user: surrounding Unicode white space is ignored,
    // ASCII letters are lower-cased and "_" counts as "-". Nothing for any other word.
    static std::optional<ExecutionPosture> parse_label(std::string_view text);

private:
    Stop stop_ = Ask;
};

// ---------------------------------------------------------------- outcome

// How a turn, a run or a swarm specialist ended.
enum class ExecutionOutcome : std::uint8_t { Completed, Failed, Cancelled, Deferred };

inline constexpr std::string_view kOutcomeKey = "outcome";

// Adds "outcome" with the outcome's text to a JSON object being built.
void write_outcome(nlohmann::json& object, ExecutionOutcome outcome);
void write_outcome(plumbing::json::Writer& writer, ExecutionOutcome outcome);

// ---------------------------------------------------------------- cancellation

// A cheap handle onto one shared cancellation flag. Copies share the flag; the flag only
// ever goes from false to true. Long waits take the token and either poll `is_cancelled`,
// wait on it with a deadline, or register a callback that stops the work (abort a transfer,
// kill a process group).
class CancellationToken {
public:
    using Callback = std::function<void()>;
    using CallbackId = std::uint64_t;
    // Returned when a callback ran at once because the token was already cancelled.
    static constexpr CallbackId kNoCallback = 0;

    // A fresh token that is not cancelled.
    CancellationToken();

    // Sets the flag, wakes every waiter and runs every registered callback, each once, on
    // this thread after the token's lock is released. Later calls do nothing.
    void cancel() const;
    bool is_cancelled() const;

    // Blocks until the token is cancelled.
    void wait() const;
    // Blocks until the token is cancelled or the time is up; true when it was cancelled.
    bool wait_for(std::chrono::milliseconds timeout) const;
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;

    // Registers a callback to run on cancellation. On a token that is already cancelled it
    // runs at once on the calling thread and kNoCallback is returned. Callbacks must not
    // throw; they may call back into the token.
    CallbackId on_cancel(Callback callback) const;
    // Unregisters a callback that has not run; true when it was still registered. When the
    // callback is running on another thread, waits until it has returned, so that whatever it
    // uses may be released afterwards.
    bool remove_callback(CallbackId id) const;

    // Whether two handles share one flag.
    bool same_token(const CancellationToken& other) const { return state_ == other.state_; }

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Keeps a cancellation callback registered for its own lifetime.
class ScopedCancelCallback {
public:
    ScopedCancelCallback(const CancellationToken& token, CancellationToken::Callback callback)
        : token_(token), id_(token.on_cancel(std::move(callback))) {}
    ~ScopedCancelCallback() { reset(); }
    ScopedCancelCallback(ScopedCancelCallback&& other) noexcept
        : token_(other.token_), id_(std::exchange(other.id_, CancellationToken::kNoCallback)) {}
    ScopedCancelCallback& operator=(ScopedCancelCallback&& other) noexcept {
        if (this != &other) {
            reset();
            token_ = other.token_;
            id_ = std::exchange(other.id_, CancellationToken::kNoCallback);
        }
        return *this;
    }
    ScopedCancelCallback(const ScopedCancelCallback&) = delete;
    ScopedCancelCallback& operator=(const ScopedCancelCallback&) = delete;

    // Unregisters the callback now (waiting for it if it is running on another thread).
    void reset() {
        if (id_ == CancellationToken::kNoCallback) return;
        token_.remove_callback(std::exchange(id_, CancellationToken::kNoCallback));
    }

private:
    CancellationToken token_;
    CancellationToken::CallbackId id_ = CancellationToken::kNoCallback;
};

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct EnumTraits<domain::types::ExecutionPosture> {
    using P = domain::types::ExecutionPosture;
    static constexpr std::array values = {
        std::pair{P(P::Ask), std::string_view("ask")},
        std::pair{P(P::AcceptEdits), std::string_view("accept_edits")},
        std::pair{P(P::Plan), std::string_view("plan")},
        std::pair{P(P::AutoReview), std::string_view("auto_review")},
        std::pair{P(P::FullAccess), std::string_view("full_access")},
    };
};

template <>
struct EnumTraits<domain::types::ExecutionOutcome> {
    using O = domain::types::ExecutionOutcome;
    static constexpr std::array values = {
        std::pair{O::Completed, std::string_view("completed")},
        std::pair{O::Failed, std::string_view("failed")},
        std::pair{O::Cancelled, std::string_view("cancelled")},
        std::pair{O::Deferred, std::string_view("deferred")},
    };
};

} // namespace dz::plumbing::json
