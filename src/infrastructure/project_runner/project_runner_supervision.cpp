#include "infrastructure/project_runner/project_runner_supervision.hpp"

#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/process/process_group.hpp"
#include "infrastructure/process/wait_status.hpp"
#include "infrastructure/project_runner/project_runner_process.hpp"
#include "plumbing/dedicated_threads.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

namespace utf8 = plumbing::utf8;
using plumbing::UniqueFd;

// Reads of this size: 4 KiB reads cost a wake-up of the reader (and of a writer blocked on a
// full pipe) per 4 KiB, which made draining a fast writer several times slower than `cat`.
constexpr std::size_t kReadChunk = 64 * 1024;
// An unfinished line is kept only this long: a child that never ends its line (a progress
// bar, a binary stream) must not grow it without bound, and no preview announcement is
// anywhere near this long.
constexpr std::size_t kLongestPendingLine = 16 * 1024;
// After a stop, how long past the escalation's end the waiter still waits for the pipes.
constexpr auto kReaderGraceAfterEscalation = std::chrono::milliseconds(3000);

// Whether the bytes are the start of a character whose remaining bytes have not arrived.
bool is_unfinished_character(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 3) return false;
    const auto lead = static_cast<unsigned char>(bytes.front());
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    return lead <= 0xF4 && length > bytes.size();
}

void pipe_reader(SharedHandle shared, std::shared_ptr<ChildRunControl> control,
                 std::shared_ptr<UniqueFd> pipe) {
    PipeTextDecoder decoder;
    std::vector<char> buffer(kReadChunk);
    auto deliver = [&](const PipeTextDecoder::Piece& piece) {
        if (!piece.text.empty()) {
            append_output_sync(shared, piece.text);
            emit_snapshot_if_subscribed(shared, false);
        }
        if (!piece.lines.empty())
            inspect_lines_for_live_preview(shared, control->launch, piece.lines);
    };
    for (;;) {
        pollfd fds[2] = {{pipe->get(), POLLIN, 0}, {control->abandon_fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        const auto n = ::read(pipe->get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            break;
        }
        if (n == 0) {
            deliver(decoder.finish());
            break;
        }
        deliver(decoder.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n))));
    }
    pipe->reset();
    emit_snapshot_if_subscribed(shared, false);
    control->reader_finished();
}

void exit_waiter(SharedHandle shared, std::shared_ptr<process::ChildProcess> child,
                 std::shared_ptr<ChildRunControl> control, std::string command) {
    // 1. The shell's exit, on its pidfd.
    pollfd watched{child->pidfd(), POLLIN, 0};
    while (::poll(&watched, 1, -1) < 0 && errno == EINTR) {}
    auto waited = child->wait();
    control->leader_reaped();
    // 2. What the shell started may live on in its group; it is reaped once it ends.
    if (process::process_group_exists(control->group))
        process::note_lingering_group(control->group);

    // 3. Every byte of the run is in the console before the run is finalised.
    control->wait_for_readers(kReaderGraceAfterEscalation);

    // 4. Exit code and termination message.
    bool stopping = false;
    bool succeeded = false;
    std::optional<std::string> diagnosis_output;
    std::optional<std::string> diagnosis_preview;
    std::optional<std::int32_t> exit_code;
    {
        std::lock_guard lock(shared->mutex);
        auto& state = shared->state;
        stopping = state.state == "stopping";
        std::optional<int> signal;
        if (waited) {
            const auto report = process::decode_wait_status(*waited);
            if (!report.stopped) {
                exit_code = report.exit_code;
                signal = report.signal;
            }
            succeeded = !report.stopped && !report.signal && report.exit_code == 0;
        }
        state.exit_code = exit_code;
        state.preview_ready = false;
        if (signal && !stopping) {
            std::string message;
            if (!state.console().empty() && !state.console().ends_with('\n')) message += '\n';
            message += termination_message(*signal);
            message += '\n';
            // Appended whole, outside the console's limit: the reason must not be cut away.
            state.output.append(message);
        }
        if (!succeeded && !stopping) {
            diagnosis_output = std::string(state.console());
            diagnosis_preview = state.preview;
        }
    }

    // 5. The diagnosis, outside the lock (it may look up a port's occupant).
    std::optional<nlohmann::json> failure;
    if (diagnosis_output) {
        failure = diagnose_failed_run_with_occupant(
            *diagnosis_output, exit_code, command,
            diagnosis_preview ? std::optional<std::string_view>(*diagnosis_preview) : std::nullopt);
    }

    // 6. The final state.
    {
        std::lock_guard lock(shared->mutex);
        auto& state = shared->state;
        state.failure = std::move(failure);
        state.state = stopping ? "stopped" : succeeded ? "completed" : "failed";
        if (state.child == control) state.child.reset();
        state.bump();
    }
    // Members that ended are reaped; the living ones are remembered and reaped later.
    (void)process::reap_process_group(control->group, std::chrono::milliseconds(0));
    emit_snapshot_if_subscribed(shared, true);
}

} // namespace

std::string termination_message(int signal) {
    if (signal == SIGKILL) {
        return "[Process terminated by signal 9 (SIGKILL). On Apple Silicon macOS, verify every "
               "nested binary and "
               ".dylib inside any .app bundle with `codesign -vvv <path>` before signing the outer "
               "bundle.]";
    }
    return fmt::format("[Process terminated by signal {}]", signal);
}

PipeTextDecoder::Piece PipeTextDecoder::feed(std::string_view bytes) {
    Piece piece;
    pending_.append(bytes);
    std::size_t at = 0;
    bool unfinished = false;
    while (at < pending_.size()) {
        const std::string_view rest = std::string_view(pending_).substr(at);
        const std::size_t valid = utf8::valid_prefix_length(rest);
        piece.text.append(rest.substr(0, valid));
        line_.append(rest.substr(0, valid));
        at += valid;
        if (at == pending_.size()) break;
        const std::string_view tail = std::string_view(pending_).substr(at);
        if (is_unfinished_character(tail)) {
            unfinished = true;
            break;
        }
        const auto step = utf8::decode_at(pending_, at);
        piece.text.append(utf8::encode(utf8::kReplacementCharacter));
        at += std::max<std::size_t>(step.length, 1);
    }
    pending_.erase(0, at);
    if (!unfinished) {
        const auto last_newline = line_.rfind('\n');
        if (last_newline != std::string::npos) {
            piece.lines = line_.substr(0, last_newline + 1);
            line_.erase(0, last_newline + 1);
        }
    }
    if (line_.size() > kLongestPendingLine) {
        line_.erase(0, utf8::ceil_char_boundary(line_, line_.size() - kLongestPendingLine));
    }
    return piece;
}

PipeTextDecoder::Piece PipeTextDecoder::finish() {
    Piece piece;
    if (!pending_.empty()) {
        piece.text = utf8::decode_lossy(pending_);
        line_ += piece.text;
        pending_.clear();
    }
    piece.lines = std::move(line_);
    line_.clear();
    return piece;
}

void start_child_supervision(const SharedHandle& shared,
                             std::shared_ptr<process::ChildProcess> child,
                             std::shared_ptr<ChildRunControl> control, std::string command) {
    for (auto* pipe : {&child->stdout_pipe(), &child->stderr_pipe()}) {
        if (!*pipe) continue;
        auto owned = std::make_shared<UniqueFd>(std::move(*pipe));
        plumbing::run_on_dedicated_thread(
            [shared, control, owned] { pipe_reader(shared, control, owned); });
    }
    plumbing::run_on_dedicated_thread(
        [shared, child = std::move(child), control = std::move(control),
         command = std::move(command)] { exit_waiter(shared, child, control, command); });
}

void reap_aborted_child(std::shared_ptr<process::ChildProcess> child) {
    plumbing::run_on_dedicated_thread([child = std::move(child)] {
        (void)child->wait();
        (void)process::reap_process_group(child->pid());
    });
}

} // namespace dz::infrastructure
