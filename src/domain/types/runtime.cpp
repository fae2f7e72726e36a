#include "domain/types/runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "plumbing/utf8.hpp"

namespace dz::domain::types {

// ---------------------------------------------------------------- configuration

AgentConfig AgentConfig::make_default(const plumbing::env::Reader& env) {
    AgentConfig config;
    config.provider = kDefaultProvider;
    config.model = kDefaultModel;
    config.system_prompt = kDefaultSystemPrompt;
    config.base_url = kDefaultOpenAiBaseUrl;
    config.fallback_model = std::string(kDefaultModel);
    if (env) {
        auto key = env(std::string(kDefaultApiKeyVariable));
        if (key && !key->empty() && plumbing::utf8::is_valid(*key)) config.api_key = std::move(*key);
    }
    config.profile = kDefaultProfile;
    config.max_history_messages = kDefaultMaxHistoryMessages;
    config.context_window_tokens = kDefaultContextWindowTokens;
    config.max_output_tokens = kDefaultMaxOutputTokens;
    config.request_timeout_ms = kDefaultRequestTimeoutMs;
    config.temperature = 0.0f;
    config.max_rounds = kDefaultMaxRounds;
    return config;
}

// ---------------------------------------------------------------- execution posture

namespace {

using P = ExecutionPosture;

struct PostureRow {
    P::Stop stop;
    std::string_view label;
    std::string_view display_name;
    SandboxPolicy sandbox;
    P::Stop next;
};

// The wire names are the JSON texts of EnumTraits<ExecutionPosture>.
constexpr std::array<PostureRow, 5> kPostureTable = {{
    // stop          label           display name    sandbox policy                        next stop
    {P::Ask,         "ask",          "Ask",          SandboxPolicy::workspace_write(true), P::AcceptEdits},
    {P::AcceptEdits, "accept-edits", "Accept Edits", SandboxPolicy::workspace_write(true), P::Plan},
    {P::Plan,        "plan",         "Plan",         SandboxPolicy::read_only(),           P::AutoReview},
    {P::AutoReview,  "auto-review",  "Auto-Review",  SandboxPolicy::workspace_write(true), P::FullAccess},
    {P::FullAccess,  "full-access",  "Full Access",  SandboxPolicy::unrestricted(),        P::Ask},
}};

constexpr bool table_in_stop_order() {
    for (std::size_t i = 0; i < kPostureTable.size(); ++i) {
        if (static_cast<std::size_t>(kPostureTable[i].stop) != i) return false;
    }
    return true;
}
static_assert(table_in_stop_order(), "rows are looked up by stop value");

struct AliasRow {
    P::Stop stop;
    std::array<std::string_view, 5> words; // unused slots are empty
};

// The complete list of words parse_label accepts, after normalisation.
constexpr std::array<AliasRow, 5> kAliasTable = {{
    {P::Ask,         {"ask", "suggest", "interactive"}},
    {P::AcceptEdits, {"accept-edits", "acceptedits", "work", "balanced"}},
    {P::Plan,        {"plan", "strict", "readonly", "read-only"}},
    {P::AutoReview,  {"auto-review", "autoreview", "review", "guardian"}},
    {P::FullAccess,  {"full-access", "fullaccess", "auto", "bypass", "autonomous"}},
}};

const PostureRow& row_of(P::Stop stop) { return kPostureTable[static_cast<std::size_t>(stop)]; }

} // namespace

std::string_view ExecutionPosture::label() const { return row_of(stop_).label; }
std::string_view ExecutionPosture::wire_name() const { return plumbing::json::enum_text(*this); }
std::string_view ExecutionPosture::display_name() const { return row_of(stop_).display_name; }
SandboxPolicy ExecutionPosture::sandbox_policy() const { return row_of(stop_).sandbox; }
ExecutionPosture ExecutionPosture::next_stop() const { return row_of(stop_).next; }

ExecutionPosture ExecutionPosture::when_unset(std::uint8_t authority) {
    switch (authority) {
    case 0:
    case 1: return AutoReview;
    case kAttendedAuthority: return AcceptEdits;
    default: return Ask;
    }
}

std::optional<ExecutionPosture> ExecutionPosture::parse_label(std::string_view text) {
    std::string word(plumbing::utf8::trim(text));
    if (word.empty()) return std::nullopt;
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (c == '_') c = '-';
    }
    for (const auto& row : kAliasTable) {
        for (std::string_view alias : row.words) {
            if (!alias.empty() && alias == word) return ExecutionPosture(row.stop);
        }
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- outcome

void write_outcome(nlohmann::json& object, ExecutionOutcome outcome) {
    object[std::string(kOutcomeKey)] = std::string(plumbing::json::enum_text(outcome));
}

void write_outcome(plumbing::json::Writer& writer, ExecutionOutcome outcome) {
    writer.key(kOutcomeKey);
    plumbing::json::write_to(writer, outcome);
}

// ---------------------------------------------------------------- cancellation

struct CancellationToken::State {
    std::mutex mutex;
    std::condition_variable cancelled_cv;
    // Signalled when a callback that cancel() took out of the table has returned.
    std::condition_variable callback_done_cv;
    std::atomic<bool> cancelled{false};
    std::map<CallbackId, Callback> callbacks;
    CallbackId next_id = 1;
    // The callback cancel() is running right now, and on which thread.
    CallbackId running = kNoCallback;
    std::thread::id running_thread;
};

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}

void CancellationToken::cancel() const {
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (s.cancelled.load(std::memory_order_relaxed)) return;
        s.cancelled.store(true, std::memory_order_release);
        s.running_thread = std::this_thread::get_id();
    }
    s.cancelled_cv.notify_all();

    // Callbacks run one at a time without the lock, so that they may use the token (cancel
    // again, register or remove callbacks) and so that a slow one (killing a process group)
    // never blocks a thread that only reads the flag.
    std::unique_lock lock(s.mutex);
    while (!s.callbacks.empty()) {
        auto node = s.callbacks.extract(s.callbacks.begin());
        s.running = node.key();
        lock.unlock();
        node.mapped()();
        lock.lock();
        s.running = kNoCallback;
        s.callback_done_cv.notify_all();
    }
}

bool CancellationToken::is_cancelled() const { return state_->cancelled.load(std::memory_order_acquire); }

void CancellationToken::wait() const {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    s.cancelled_cv.wait(lock, [&] { return s.cancelled.load(std::memory_order_relaxed); });
}

bool CancellationToken::wait_for(std::chrono::milliseconds timeout) const {
    return wait_until(std::chrono::steady_clock::now() + timeout);
}

bool CancellationToken::wait_until(std::chrono::steady_clock::time_point deadline) const {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    return s.cancelled_cv.wait_until(lock, deadline, [&] { return s.cancelled.load(std::memory_order_relaxed); });
}

CancellationToken::CallbackId CancellationToken::on_cancel(Callback callback) const {
    if (!callback) return kNoCallback;
    State& s = *state_;
    {
        std::lock_guard lock(s.mutex);
        if (!s.cancelled.load(std::memory_order_relaxed)) {
            CallbackId id = s.next_id++;
            s.callbacks.emplace(id, std::move(callback));
            return id;
        }
    }
    callback();
    return kNoCallback;
}

bool CancellationToken::remove_callback(CallbackId id) const {
    if (id == kNoCallback) return false;
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    if (s.callbacks.erase(id) > 0) return true;
    // A callback that removes itself (or is removed by another callback) must not wait for
    // its own return.
    if (s.running_thread != std::this_thread::get_id()) {
        s.callback_done_cv.wait(lock, [&] { return s.running != id; });
    }
    return false;
}

} // namespace dz::domain::types
