// The run console and live preview detection: cleaned output kept to its newest 256 KiB,
// local preview addresses read from whole output lines, and the probe that waits for the
// announced address to accept connections.
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "infrastructure/net/loopback_probe.hpp"
#include "infrastructure/project_runner/project_runner_internal.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/project_run_diagnostics.hpp"
#include "plumbing/task_pool.hpp"
#include "plumbing/url.hpp"

namespace dz::infrastructure {

namespace {

// The first attempt runs at once; the waits then grow 80, 160 up to 720 ms and stay at 750. The 79
// waits before the last attempt add up to 56.1 s, plus the time spent connecting.
constexpr int kProbeAttempts = 80;
constexpr int kProbeConnectMs = 250;
constexpr auto kProbeFirstWait = std::chrono::milliseconds(80);
constexpr auto kProbeWaitStep = std::chrono::milliseconds(80);
constexpr auto kProbeLongestWait = std::chrono::milliseconds(750);

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One probe object is handed from attempt to attempt. It holds the runner's state weakly, so a
// waiting probe does not keep that state alive.
struct PreviewProbe {
    std::weak_ptr<ProjectRunnerShared> shared;
    std::string launch;
    std::string address;
    std::uint16_t port = 0;
    // A dev server asked for "localhost" may listen on ::1 alone (Node does, where the name
    // resolves there first), so both loopback addresses are tried for it.
    bool localhost = false;
    int attempts = 0;
    std::chrono::milliseconds wait = kProbeFirstWait;
};

// The caller must hold the state's mutex. A new launch, another address, an end of the run or a
// probe that already succeeded each make this probe obsolete.
bool probe_still_wanted(const ProjectRunState& state, const PreviewProbe& probe) {
    return state.state == "running" && state.launch == probe.launch && state.preview &&
           *state.preview == probe.address && !state.preview_ready;
}

bool connects(const PreviewProbe& probe) {
    if (probe.localhost && probe_loopback_port(probe.port, kProbeConnectMs, LoopbackHost::Ipv6))
        return true;
    return probe_loopback_port(probe.port, kProbeConnectMs, LoopbackHost::Ipv4);
}

// Makes one attempt and, if nothing answers, schedules the next through a timer. It ends without a
// report when the attempts are used up, the state is gone or the probe is no longer wanted.
void run_probe_attempt(std::shared_ptr<PreviewProbe> probe) {
    if (probe->attempts >= kProbeAttempts) return;
    ++probe->attempts;
    auto shared = probe->shared.lock();
    if (!shared) return;
    {
        std::lock_guard lock(shared->mutex);
        if (!probe_still_wanted(shared->state, *probe)) return;
    }
    // Connecting can take 250 ms for each address tried, so it happens without the lock. The run
    // may change meanwhile, hence the second check before the state is touched.
    if (connects(*probe)) {
        bool ready = false;
        {
            std::lock_guard lock(shared->mutex);
            if (probe_still_wanted(shared->state, *probe)) {
                shared->state.preview_ready = true;
                shared->state.bump();
                ready = true;
            }
        }
        if (ready) emit_snapshot_if_subscribed(shared, true);
        return;
    }
    const auto wait = probe->wait;
    probe->wait = std::min(probe->wait + kProbeWaitStep, kProbeLongestWait);
    // Lets go of the state before the wait; the next attempt locks the weak pointer again.
    shared.reset();
    auto timer = std::make_shared<asio::steady_timer>(plumbing::task_pool().get_executor(), wait);
    // The handler holds the timer itself, because destroying the timer would cancel the wait.
    timer->async_wait([timer, probe](const std::error_code&) { run_probe_attempt(probe); });
}

} // namespace

// Returns true when older text fell out of the kept part. The visible console is the text from
// output_start on, not the whole string. The caller must hold the lock that guards the state.
bool append_to_console(ProjectRunState& state, std::string_view cleaned) {
    state.output.append(cleaned);
    const std::size_t kept = state.output.size() - state.output_start;
    if (kept <= kRunOutputLimit) return false;
    // With 300 KiB in the string and a 256 KiB limit, the cut lands at 44 KiB. It then moves
    // forward over UTF-8 continuation bytes, so the kept text never begins in the middle of a
    // character.
    std::size_t cut = state.output.size() - kRunOutputLimit;
    while (cut < state.output.size() && is_continuation_byte(state.output[cut])) ++cut;
    // Moving the start is cheap, while erasing shifts the whole kept text. Erasing only after more
    // than a full limit has been skipped keeps that cost small per appended byte.
    state.output_start = cut;
    // Text skipped at the front is dropped for real once it outweighs the kept text.
    if (state.output_start > kRunOutputLimit) {
        state.output.erase(0, state.output_start);
        state.output_start = 0;
    }
    return true;
}

void append_output_sync(const SharedHandle& shared, std::string_view text) {
    const std::string cleaned = plumbing::strip_ansi_sequences(text);
    // Text made up of escape sequences alone changes nothing, so the revision stays as it is.
    if (cleaned.empty()) return;
    std::lock_guard lock(shared->mutex);
    if (append_to_console(shared->state, cleaned)) shared->state.output_limited = true;
    shared->state.bump();
}

void inspect_lines_for_live_preview(const SharedHandle& shared, std::string_view launch,
                                    std::string_view text) {
    // A chatty console has thousands of lines a second and almost none names an address.
    if (!plumbing::may_hold_local_preview_url(plumbing::strip_ansi_sequences(text))) return;
    std::size_t start = 0;
    // The last piece counts as a line even without a newline, so callers must pass whole lines or
    // an address could be read cut short.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        start = end == std::string_view::npos ? text.size() : end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        auto address = plumbing::extract_local_preview_url(line);
        if (!address) continue;
        {
            std::lock_guard lock(shared->mutex);
            auto& state = shared->state;
            // The run these lines came from has ended or been replaced, so the rest of the text is
            // dropped as well.
            if (state.state != "running" || state.launch != launch) return;
            // A repeated address keeps its readiness and starts no second probe.
            if (state.preview && *state.preview == *address) continue;
            state.preview = *address;
            state.port = plumbing::extract_url_port(*address);
            state.preview_ready = false;
            // The target's own copy follows, so that both places name the same address.
            if (state.target && state.target->is_object()) (*state.target)["preview"] = *address;
            state.bump();
        }
        emit_snapshot_if_subscribed(shared, true);
        spawn_preview_readiness_probe(shared, std::string(launch), *address);
    }
}

// An address without a port gets no probe, and its readiness stays as it was. The attempts run on
// the task pool, so the caller does not wait for a connection.
void spawn_preview_readiness_probe(const SharedHandle& shared, const std::string& launch,
                                   const std::string& address) {
    auto port = plumbing::extract_url_port(address);
    if (!port) return;
    auto probe = std::make_shared<PreviewProbe>();
    probe->shared = shared;
    probe->launch = launch;
    probe->address = address;
    probe->port = *port;
    if (auto parts = plumbing::url::parse(address)) {
        probe->localhost = plumbing::equals_ignore_ascii_case(parts->host, "localhost");
    }
    plumbing::post_task([probe] { run_probe_attempt(probe); });
}

} // namespace dz::infrastructure
