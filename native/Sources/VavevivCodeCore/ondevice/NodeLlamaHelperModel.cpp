/*
 * Runs a Node.js child process that loads one model file and answers requests as JSON, one object
 * per line. Callers enter through availability() or call(), which take State's lock and start the
 * helper when none is current; call() then sends its request and sleeps on one condition variable.
 * The child's handlers cut the output into lines, match each reply to a waiting call by id and
 * wake the waiters. A generation number is raised when a helper is started, killed, exits or is
 * shut down, so late output or a late exit of an earlier helper changes nothing.
 */
#include "VavevivCodeCore/ondevice/NodeLlamaHelperModel.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "VavevivCodeCore/engine/EngineManager.hpp"
#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/ChildProcess.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

namespace {

using Clock = std::chrono::steady_clock;

// The PATH given to the helper when the configured environment has none.
constexpr std::string_view kHelperDefaultPath = "/usr/bin:/bin";
// A reply line longer than this is a protocol error; the longest real one is a 4,096-token
// answer.
constexpr std::size_t kMaxLineBytes = 8u << 20;
constexpr std::string_view kMissingFileText = "The model file is missing or is not a regular file.";

// readlink writes no terminating zero, so the string is built from the returned length. A program
// at /opt/app/bin/tool gives "/opt/app/bin"; one directly under the root gives "", which still
// joins correctly with "/ondevice-helper". An unreadable link gives ".".
std::string programFolder() {
    char path[4096];
    const auto length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string program(path, static_cast<std::size_t>(length));
    const auto slash = program.rfind('/');
    return slash == std::string::npos ? "." : program.substr(0, slash);
}

// stat follows symbolic links, so a link to a folder counts as a folder.
bool isDirectory(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The model file as this side can judge it without loading it.
struct FileCheck {
    // Ready by default, so an empty FileCheck means that no objection was found.
    ModelAvailabilityState state = ModelAvailabilityState::ready;
    std::string reason;
};

// The path must be absolute because the helper runs in its own folder, where a relative path would
// name a different file than it does here. A memoryBytes of 0 means unknown and skips the size
// test.
FileCheck checkModelFile(const std::string& path, std::uint64_t memoryBytes) {
    struct stat info{};
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &info) != 0 ||
        !S_ISREG(info.st_mode))
        return {ModelAvailabilityState::notReady, std::string(kMissingFileText)};
    // A file exactly as large as the memory still passes; only a larger one is refused.
    if (memoryBytes > 0 && static_cast<std::uint64_t>(info.st_size) > memoryBytes)
        return {ModelAvailabilityState::deviceNotEligible,
                "The model file is larger than this computer's memory."};
    return {};
}

// Turns the helper's error object into a GenError. A missing or unlisted kind becomes a general
// error carrying the description, or empty text when there is none.
GenError errorFromReply(const Json& error) {
    const auto* kind = jsonText(jsonMember(error, "kind"));
    const auto* description = jsonText(jsonMember(error, "description"));
    const std::string text = description != nullptr ? *description : std::string();
    if (kind == nullptr) return GenError::other(text);
    if (*kind == "exceededContextWindowSize")
        return GenError::of(GenError::Kind::exceededContextWindowSize);
    if (*kind == "cancelled") return GenError::of(GenError::Kind::cancelled);
    if (*kind == "assetsUnavailable") return GenError::of(GenError::Kind::assetsUnavailable);
    return GenError::other(text);
}

} // namespace

// Only the folder's existence decides here. Whether it holds the script and the package is checked
// at each start, in ensureStarted.
std::string installedOnDeviceHelperFolder() {
    const auto layout = EngineManager::installedLayout();
    const auto installed = layout.baseFolder + "/ondevice-helper";
    if (isDirectory(installed)) return installed;
    return programFolder() + "/ondevice-helper";
}

NodeLlamaHelperModel::Options NodeLlamaHelperModel::defaultOptions(
    const Environment& environment) {
    Options options;
    // The engine's own Node.js when there is one (VAVEVIV_NODE, the bundled runtime), else the
    // system's; never a search of PATH.
    const auto node = EngineManager(EngineManager::installedLayout()).resolveNode(std::nullopt,
                                                                                  environment);
    // Anything but an absolute path to an executable leaves the default of Options in place.
    if (!node.empty() && node.front() == '/' && isExecutableFile(node)) options.node = node;
    options.helperFolder = installedOnDeviceHelperFolder();
    const auto pages = ::sysconf(_SC_PHYS_PAGES);
    const auto pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure; memoryBytes then stays 0 and model files are not judged by
    // size. The casts make the product 64-bit: 4,194,304 pages of 4,096 bytes are 17,179,869,184
    // bytes.
    if (pages > 0 && pageSize > 0)
        options.memoryBytes =
            static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    if (const auto* threads = nonEmptyVariable(environment, "VAVEVIV_ONDEVICE_THREADS")) {
        // atoi gives 0 for text that does not start with a number, so "auto", "0" and "2000" all
        // leave the thread count at its default, while "8" sets 8.
        const int value = std::atoi(threads->c_str());
        if (value > 0 && value <= 1024) options.threads = value;
    }
    options.environment = environment;
    return options;
}

// Everything the public methods and the child's handlers share, guarded by `lock` unless noted. It
// is held by shared_ptr so that a handler running late can find out through a weak pointer whether
// it still exists.
struct NodeLlamaHelperModel::State : std::enable_shared_from_this<NodeLlamaHelperModel::State> {
    // A crashed helper is started again after the restart interval. A failed one is not, as long
    // as its process stays and the path is the same; a failure before any process existed is tried
    // afresh at the next use.
    enum class Phase { idle, loading, ready, failed, crashed };

    // One call's meeting point between the handler that fills it and the thread waiting in call().
    // `text` gathers all pieces so far, `textChanged` says that some have not been looked at, and
    // a set `result` ends the call.
    struct Pending {
        std::string text;
        bool textChanged = false;
        std::optional<std::expected<std::string, GenError>> result;
    };

    explicit State(Options given) : options(std::move(given)) {}

    Options options;
    mutable std::mutex lock;
    // The _any variant is needed because the waits in call() take a stop token, which
    // std::condition_variable does not support.
    std::condition_variable_any changed;
    // The path wanted now; `loadedPath` is the one the last start was for. A difference between
    // them makes ensureStarted replace the helper.
    std::string path;
    Phase phase = Phase::idle;
    std::string loadedPath;
    std::string loadError;
    std::shared_ptr<ChildProcess> process;
    // Handlers keep the value from their helper's start and compare it under the lock, so they can
    // tell whether that helper is still the current one.
    std::uint64_t generation = 0;
    std::optional<Clock::time_point> lastStart;
    // Loads and calls draw ids from this one counter, and it is not reset at a restart, so two
    // requests never share an id.
    std::int64_t nextId = 1;
    std::int64_t loadId = 0;
    // An entry is removed by the call() that added it, not by the reply, so a result stays here
    // until its caller has taken it.
    std::map<std::int64_t, std::shared_ptr<Pending>> pending;
    double lastGenerationMs = 0;
    std::size_t lastGenerationTokens = 0;
    DiagnosticTail tail;
    std::string lineBuffer; // the I/O thread's

    // Called with `lock` held. dump() escapes line breaks inside strings, so the added newline is
    // the only one and ends the message. Without a process the message is dropped.
    void send(const Json& message) {
        if (process) process->write(message.dump() + "\n", nullptr);
    }

    // Fails every call in flight; the helper they were sent to is gone.
    void failPending(const std::string& why) {
        for (auto& [id, call] : pending) {
            // A result that has arrived but has not been collected yet is kept.
            if (!call->result) call->result = std::unexpected(GenError::other(why));
        }
        changed.notify_all();
    }

    // Called with `lock` held. The process object stays in place until the next start or shutdown;
    // the crashed phase is what makes ensureStarted replace it. Every call in flight fails, not
    // just the one that led here.
    void killHelper(const std::string& why) {
        if (process) {
            process->signalGroup(SIGKILL);
            process->closeInput();
        }
        ++generation; // nothing more from the killed helper counts
        phase = Phase::crashed;
        failPending(why);
    }

    // Starts the helper for `path` unless one runs for it. Called with `lock` held.
    void ensureStarted() {
        // A helper that is loading, or that reported a failed load and still runs, counts as
        // current, so polling availability() neither starts a second one nor repeats a failed
        // load.
        const bool current = process && loadedPath == path && phase != Phase::crashed &&
                             phase != Phase::idle;
        if (current) return;
        const auto now = Clock::now();
        // The interval runs from the last start, not from the crash. With 10 seconds, a helper
        // that crashes after 3 is not replaced for another 7, while one that crashes after 12 is
        // replaced at the next use. A changed path does not wait.
        if (phase == Phase::crashed && loadedPath == path && lastStart &&
            now - *lastStart < options.restartInterval)
            return;
        if (process) {
            process->signalGroup(SIGKILL);
            process->closeInput();
            process.reset();
        }
        ++generation;
        loadedPath = path;
        lastStart = now;
        loadError.clear();
        const auto script = options.helperFolder + "/helper.mjs";
        // When these checks fail no process is set, so the next use runs them again without
        // waiting; installing what is missing is enough to recover.
        if (!isExecutableFile(options.node)) {
            fail("Node.js was not found at " + options.node + ".");
            return;
        }
        if (!fileExists(script) ||
            !fileExists(options.helperFolder + "/node_modules/node-llama-cpp/package.json")) {
            fail("The on-device model helper or its node-llama-cpp package is not installed in " +
                 options.helperFolder + ".");
            return;
        }
        SpawnRequest request;
        request.program = options.node;
        request.arguments = {script};
        request.folder = options.helperFolder;
        const auto* pathVariable = nonEmptyVariable(options.environment, "PATH");
        request.environment["PATH"] = pathVariable ? *pathVariable : std::string(kHelperDefaultPath);
        for (const char* name : {"HOME", "LANG"}) {
            if (const auto* value = nonEmptyVariable(options.environment, name))
                request.environment[name] = *value;
        }
        request.environment["NODE_LLAMA_CPP_SKIP_DOWNLOAD"] = "true";

        // State owns the process, and the process is given these handlers, so a strong pointer in
        // them could keep both alive for ever.
        std::weak_ptr<State> weak = weak_from_this();
        // Copied now, because the member moves on when this helper is replaced.
        const auto started = generation;
        ChildProcess::Handlers handlers;
        handlers.output = [weak, started](int fd) {
            auto self = weak.lock();
            if (!self) return ChildProcess::OutputAction::close;
            return self->readOutput(fd, started);
        };
        // There is no generation check here: the tail may hold the last words of an earlier
        // helper, which help to explain a crash.
        handlers.diagnostic = [weak](std::string_view bytes) {
            if (auto self = weak.lock()) self->tail.append(bytes);
        };
        handlers.exited = [weak, started](int status) {
            if (auto self = weak.lock()) self->exited(started, status);
        };
        auto spawned = ChildProcess::spawn(request, std::move(handlers));
        if (!spawned) {
            fail("The on-device model helper could not start: " + spawned.error());
            return;
        }
        // The lock is still held, so a handler reporting an early reply or exit waits until the
        // process, phase and load id are in place.
        process = std::move(*spawned);
        phase = Phase::loading;
        loadId = nextId++;
        send(Json{{"id", loadId}, {"op", "load"}, {"path", path}, {"threads", options.threads}});
    }

    // Called with `lock` held. It wakes calls waiting for the load to end; they then return this
    // text. The process, if any, is left running.
    void fail(std::string why) {
        phase = Phase::failed;
        loadError = std::move(why);
        changed.notify_all();
    }

    // Reads until the descriptor has nothing more for now, handing on complete lines and keeping
    // an unfinished one for the next round. If a read ends in the middle of the second of two
    // lines, the first is handled at once and the second when its newline arrives.
    ChildProcess::OutputAction readOutput(int fd, std::uint64_t started) {
        char buffer[65536];
        for (;;) {
            const auto got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return ChildProcess::OutputAction::keep;
            // End of output or a read error only closes the descriptor; the phase changes in
            // exited().
            if (got <= 0) return ChildProcess::OutputAction::close;
            lineBuffer.append(buffer, static_cast<std::size_t>(got));
            std::size_t start = 0;
            for (auto end = lineBuffer.find('\n'); end != std::string::npos;
                 end = lineBuffer.find('\n', start)) {
                // receive() takes the lock itself and the mutex is not recursive, so it must not
                // be held here.
                receive(std::string_view(lineBuffer).substr(start, end - start), started);
                start = end + 1;
            }
            // The handled lines are removed in one step after the loop rather than one by one,
            // which would move the rest of the buffer each time.
            lineBuffer.erase(0, start);
            // Complete lines are gone by now, so this measures the unfinished line alone.
            if (lineBuffer.size() > kMaxLineBytes) {
                lineBuffer.clear();
                std::lock_guard guard(lock);
                if (started == generation)
                    killHelper("The on-device model helper sent a reply that is too long.");
                return ChildProcess::OutputAction::close;
            }
        }
    }

    // Parsing needs no shared state and is done before the lock is taken. With exceptions off, bad
    // input gives a discarded value, which is treated as a broken helper.
    void receive(std::string_view line, std::uint64_t started) {
        Json message = Json::parse(line, nullptr, false);
        std::lock_guard guard(lock);
        if (started != generation) return;
        if (message.is_discarded() || !message.is_object()) {
            killHelper("The on-device model helper sent a line that is not JSON.");
            return;
        }
        const auto* idValue = jsonMember(message, "id");
        const auto ok = jsonBool(jsonMember(message, "ok"));
        // A message without an integer id belongs to no call. It matters only when marked fatal;
        // otherwise it is ignored.
        if (idValue == nullptr || !idValue->is_number_integer()) {
            if (jsonBool(jsonMember(message, "fatal")).value_or(false))
                killHelper("The on-device model helper stopped: " +
                           describe(errorFromReply(message.value("error", Json::object()))));
            return;
        }
        const auto id = idValue->get<std::int64_t>();
        // The reply to the load request decides the phase; an "ok" that is absent counts as a
        // failure.
        if (id == loadId) {
            if (ok.value_or(false)) {
                phase = Phase::ready;
                loadError.clear();
            } else {
                const auto* error = jsonMember(message, "error");
                const auto* description =
                    error != nullptr ? jsonText(jsonMember(*error, "description")) : nullptr;
                fail(description != nullptr ? *description : "The model could not be loaded.");
            }
            changed.notify_all();
            return;
        }
        auto found = pending.find(id);
        // The call has already returned, for instance after its cancel ran out of time.
        if (found == pending.end()) return;
        auto& call = *found->second;
        // A message with a piece only adds text and does not end the call. The end is a later
        // message whose "text" becomes the result; the gathered pieces serve the snapshots alone.
        if (const auto* piece = jsonText(jsonMember(message, "piece"))) {
            call.text += *piece;
            call.textChanged = true;
        } else if (ok.value_or(false)) {
            const auto* text = jsonText(jsonMember(message, "text"));
            if (const auto ms = jsonNumber(jsonMember(message, "generationMs")))
                lastGenerationMs = *ms;
            const auto tokens = jsonNumber(jsonMember(message, "tokens"));
            // A negative count would become a huge value in the unsigned type, so the previous
            // count is kept.
            if (tokens && *tokens >= 0) lastGenerationTokens = static_cast<std::size_t>(*tokens);
            call.result = text != nullptr ? std::expected<std::string, GenError>(*text)
                                          : std::unexpected(GenError::other(
                                                "The on-device model helper sent no text."));
        } else {
            const auto* error = jsonMember(message, "error");
            call.result = std::unexpected(errorFromReply(error ? *error : Json::object()));
        }
        changed.notify_all();
    }

    void exited(std::uint64_t started, int status) {
        std::lock_guard guard(lock);
        // The helper was already given up, so this is no crash. The wake-up is still needed:
        // shutdown() raises the generation first and then waits on `changed` for the process to
        // end.
        if (started != generation) {
            changed.notify_all();
            return;
        }
        ++generation;
        phase = Phase::crashed;
        failPending("The on-device model helper stopped unexpectedly (status " +
                    std::to_string(status) + ").");
    }

    // The file is judged before ensureStarted, so no helper is started for a model that is missing
    // or too large.
    ModelAvailability availability() {
        std::lock_guard guard(lock);
        if (path.empty()) return {ModelAvailabilityState::notEnabled, "No model file is chosen."};
        const auto file = checkModelFile(path, options.memoryBytes);
        if (file.state != ModelAvailabilityState::ready) return {file.state, file.reason};
        ensureStarted();
        switch (phase) {
        case Phase::ready: return {ModelAvailabilityState::ready, {}};
        case Phase::loading: return {ModelAvailabilityState::notReady, "The model is loading."};
        // Seen here only while the restart interval holds back a new start.
        case Phase::crashed:
            return {ModelAvailabilityState::notReady, "The model helper is restarting."};
        case Phase::failed:
        case Phase::idle: break;
        }
        return {ModelAvailabilityState::unavailable, loadError};
    }
};

NodeLlamaHelperModel::NodeLlamaHelperModel(Options options)
    : state_(std::make_shared<State>(std::move(options))) {}

// shutdown() may wait for the exit grace. No call may still be running in another thread, since
// call() uses the state through a plain reference.
NodeLlamaHelperModel::~NodeLlamaHelperModel() { shutdown(); }

void NodeLlamaHelperModel::setModelPath(std::string path) {
    std::lock_guard guard(state_->lock);
    state_->path = std::move(path);
}

std::string NodeLlamaHelperModel::modelPath() const {
    std::lock_guard guard(state_->lock);
    return state_->path;
}

ModelAvailability NodeLlamaHelperModel::availability() { return state_->availability(); }

std::string NodeLlamaHelperModel::lastLoadError() const {
    std::lock_guard guard(state_->lock);
    return state_->loadError;
}

std::string NodeLlamaHelperModel::diagnostics() const { return state_->tail.bytes(); }

double NodeLlamaHelperModel::lastGenerationMilliseconds() const {
    std::lock_guard guard(state_->lock);
    return state_->lastGenerationMs;
}

std::size_t NodeLlamaHelperModel::lastGenerationTokens() const {
    std::lock_guard guard(state_->lock);
    return state_->lastGenerationTokens;
}

std::size_t NodeLlamaHelperModel::callsInFlight() const {
    std::lock_guard guard(state_->lock);
    return state_->pending.size();
}

// After a crash the old process object remains until it is replaced, hence the running() test.
std::optional<pid_t> NodeLlamaHelperModel::helperProcessId() const {
    std::lock_guard guard(state_->lock);
    if (!state_->process || !state_->process->running()) return std::nullopt;
    return state_->process->pid();
}

// The process is moved out and the generation raised before waiting, so a call made meanwhile
// starts a new helper and the exit is not taken for a crash. Calls in flight are failed first and
// need not wait for the exit. With no process, the state is still reset to idle.
void NodeLlamaHelperModel::shutdown() {
    std::unique_lock guard(state_->lock);
    auto process = std::move(state_->process);
    ++state_->generation;
    state_->phase = State::Phase::idle;
    state_->failPending("The on-device model helper was stopped.");
    if (!process) return;
    process->closeInput();
    // The helper exits at the end of its input; one that does not is killed.
    const auto deadline = Clock::now() + state_->options.exitGrace;
    // The wait releases the lock, which exited() needs in order to wake it.
    state_->changed.wait_until(guard, deadline, [&] { return !process->running(); });
    if (process->running()) process->signalGroup(SIGKILL);
}

// Carries one request from start to result on the caller's thread. The lock is held throughout
// except while waiting and while the snapshot callback runs.
std::expected<std::string, GenError> NodeLlamaHelperModel::call(Json request,
                                                                const Snapshot* onSnapshot,
                                                                std::stop_token stop) {
    auto& state = *state_;
    std::unique_lock guard(state.lock);
    if (state.path.empty())
        return std::unexpected(GenError::other("No on-device model is chosen."));
    // The 0 skips the size test, so this error means a missing or irregular file.
    if (checkModelFile(state.path, 0).state != ModelAvailabilityState::ready)
        return std::unexpected(GenError::of(GenError::Kind::assetsUnavailable));
    state.ensureStarted();
    // The wait also ends on a stop request, so that is checked before the phase. A cancelled
    // caller leaves the load running for others.
    state.changed.wait(guard, stop, [&] { return state.phase != State::Phase::loading; });
    if (stop.stop_requested()) return std::unexpected(GenError::of(GenError::Kind::cancelled));
    if (state.phase != State::Phase::ready)
        return std::unexpected(GenError::other(
            state.loadError.empty() ? "The on-device model helper is not running."
                                    : state.loadError));

    const auto id = state.nextId++;
    auto call = std::make_shared<State::Pending>();
    state.pending[id] = call;
    request["id"] = id;
    state.send(request);
    // Remembered so that a cancel that runs out of time kills only the helper this request went
    // to.
    const auto generation = state.generation;

    bool cancelSent = false;
    std::optional<Clock::time_point> cancelDeadline;
    for (;;) {
        // After the cancel the stop token stays requested, and a wait on it would return at once
        // and spin. The second wait therefore watches the result and the deadline instead.
        if (!cancelSent) {
            state.changed.wait(guard, stop, [&] { return call->result || call->textChanged; });
        } else {
            state.changed.wait_until(guard, *cancelDeadline, [&] { return bool(call->result); });
        }
        // Checked before the text: when the result is there, pieces not yet shown are skipped, as
        // the result holds the full answer.
        if (call->result) break;
        if (call->textChanged && onSnapshot != nullptr && !cancelSent) {
            call->textChanged = false;
            // The text is copied and the lock released, so a slow callback does not block replies,
            // and one that uses this model does not deadlock. Snapshots are cumulative: the pieces
            // "Hel" and "lo" give "Hel" and then "Hello", or just "Hello" if both came before this
            // thread woke.
            const auto text = call->text;
            guard.unlock();
            (*onSnapshot)(text);
            guard.lock();
            continue;
        }
        // Without a callback the flag must be cleared here, or the first wait would return at once
        // again and again.
        call->textChanged = false;
        if (stop.stop_requested() && !cancelSent) {
            cancelSent = true;
            cancelDeadline = Clock::now() + state.options.cancelGrace;
            // The cancel has no id of its own; `target` names the call, whose own reply is still
            // awaited until the deadline.
            state.send(Json{{"op", "cancel"}, {"target", id}});
            continue;
        }
        if (cancelDeadline && Clock::now() >= *cancelDeadline) {
            // A call that does not end after its cancel would hold its sequence for ever.
            if (state.generation == generation)
                state.killHelper("The on-device model helper did not stop a cancelled call.");
            // killHelper has just given this call a general error; the caller should see its own
            // cancellation instead.
            call->result = std::unexpected(GenError::of(GenError::Kind::cancelled));
            break;
        }
    }
    state.pending.erase(id);
    auto result = std::move(*call->result);
    // An error after a cancel is reported as cancelled, whatever the helper called it. An answer
    // that was finished in spite of the cancel is still returned.
    if (cancelSent && !result) return std::unexpected(GenError::of(GenError::Kind::cancelled));
    return result;
}

std::expected<std::string, GenError> NodeLlamaHelperModel::respond(const std::string& instructions,
                                                                   const std::string& prompt,
                                                                   std::stop_token stop) {
    return call(Json{{"op", "respond"},
                     {"instructions", instructions},
                     {"prompt", prompt},
                     {"stream", false}},
                nullptr, stop);
}

// The callback runs on the calling thread. Passing its address is sound because call() does not
// return before its last use.
std::expected<std::string, GenError> NodeLlamaHelperModel::stream(const std::string& instructions,
                                                                  const std::string& prompt,
                                                                  const Snapshot& onSnapshot,
                                                                  std::stop_token stop) {
    return call(Json{{"op", "respond"},
                     {"instructions", instructions},
                     {"prompt", prompt},
                     {"stream", true}},
                &onSnapshot, stop);
}

// The result is the helper's text as it came; it is neither parsed nor compared with the schema on
// this side.
std::expected<std::string, GenError> NodeLlamaHelperModel::respondStructured(
    const std::string& instructions, const std::string& prompt, const nlohmann::json& jsonSchema,
    bool includeSchemaInPrompt, double temperature, std::stop_token stop) {
    return call(Json{{"op", "structured"},
                     {"instructions", instructions},
                     {"prompt", prompt},
                     {"schema", jsonSchema},
                     {"includeSchema", includeSchemaInPrompt},
                     {"temperature", temperature}},
                nullptr, stop);
}

} // namespace vaveviv::core
