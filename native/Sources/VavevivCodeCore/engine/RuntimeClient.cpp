/*
 * Runs one engine process and exchanges JSON frames with it over its input and output. start()
 * spawns the worker and sends hello; the reply sets the workspace, session and runtime that later
 * events and snapshots are checked against, and the client is ready once the first snapshot has
 * arrived. request() files an accepted call under its id in callbacks_ with a deadline, and a
 * reply, an expiry or fail() takes it out again. fail() ends the connection for errors and for a
 * normal shutdown alike, and a closed client cannot be started again.
 */
#include "VavevivCodeCore/engine/RuntimeClient.hpp"

#include <signal.h>

#include <algorithm>
#include <cmath>

#include "VavevivCodeCore/engine/RuntimeValidation.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kConnectingText = "Connecting to ZIVI…";
constexpr std::string_view kConnectedText = "Connected";
constexpr std::string_view kScriptMissingText = "The specified runtime script is missing.";
constexpr std::string_view kRuntimeMissingText =
    "The bundled VAVEVIV runtime is missing. Rebuild or reinstall this application.";
constexpr std::string_view kStartFailedPrefix = "Could not start ZIVI: ";
constexpr std::string_view kProtocolMismatchText =
    "This app and ZIVI use incompatible protocols. Install a matching version pair.";
constexpr std::string_view kLimitsText =
    "ZIVI reported incompatible input limits. Install a matching app and runtime.";
constexpr std::string_view kDiscoveryBusyText =
    "Discovery is busy. Try again shortly; task controls and navigation remain available.";
constexpr std::string_view kUnavailableText =
    "ZIVI is unavailable or has too many pending requests. Your draft is preserved.";
constexpr std::string_view kQueueFullText =
    "The input queue is full. Your draft is preserved; try again after ZIVI catches up.";
constexpr std::string_view kWriteFailedText =
    "The control channel closed. Reconnect to check the last confirmed outcome.";
constexpr std::string_view kTooManyWaitersText =
    "Too many views are waiting for a refresh. Reconnect to inspect the recorded state.";
constexpr std::string_view kForeignSnapshotText =
    "The snapshot belongs to another workspace. ZIVI has been disconnected.";
constexpr std::string_view kInvalidSequenceText =
    "ZIVI sent an invalid event sequence. Reconnect to recover recorded state.";
constexpr std::string_view kInvalidStateText =
    "ZIVI sent an invalid state event. Reconnect to recover recorded state.";
constexpr std::string_view kTooManyActiveText =
    "ZIVI reported more active instructions than its queue allows. Reconnect to recover "
    "recorded state.";
constexpr std::string_view kInvalidActivityText =
    "ZIVI sent invalid activity. Reconnect to recover recorded state.";
constexpr std::string_view kInvalidModelsText =
    "ZIVI sent invalid model settings. Reconnect to recover the current selection.";
constexpr std::string_view kInvalidAppStateText =
    "ZIVI sent an invalid app state. Reconnect to check its status.";
constexpr std::string_view kInvalidTaskUpdateText =
    "ZIVI sent an invalid task update. Reconnect to refresh the task board.";
constexpr std::string_view kProtocolErrorText =
    "ZIVI reported a protocol error. Reinstall a matching app and runtime pair.";
constexpr std::string_view kConnectionClosedText = "Disconnected · Connection closed.";
constexpr std::string_view kEncodeFailedText =
    "The request could not be encoded: it holds text that is not UTF-8.";

// The search path for a worker when neither the service's nor the application's environment has a
// PATH.
constexpr std::string_view kDefaultPath = "/usr/bin:/bin:/usr/sbin:/sbin";
// An engine still alive this long after its transport closed is stopped, then killed.
constexpr auto kExitGrace = 10s;
// Counted from the end of kExitGrace, so the kill comes 15 s after the transport closed.
constexpr auto kKillGrace = 5s;
// An engine that stops reading has usually exited; its end of output, with its standard error,
// says why, so that report gets this long to arrive before the write failure is reported.
constexpr auto kInputFailureGrace = 1s;

std::string invalidResponseText(std::string_view method) {
    return "ZIVI sent an invalid response to " + std::string(method) +
           ". Execution is disconnected; recorded state must be reconciled.";
}

std::string expiredText(std::string_view method) {
    return std::string("ZIVI did not confirm ") +
           (method == "task.submit" ? "the instruction" : "the request") +
           " in time. It is stopping; reconnect to reconcile recorded state.";
}

// With acceptanceUnknown set, the caller learns that the engine may have taken the request
// although no answer came. fail() sets it for a pending task.submit; refusals made before a frame
// is written leave it false.
RequestError runtimeFailure(std::string_view message, bool acceptanceUnknown = false) {
    return RuntimeFailure{std::string(message), acceptanceUnknown, {}};
}

// Empty pieces are dropped: "/usr/bin::/bin:" gives "/usr/bin" and "/bin". The last piece sets
// start to size + 1, which ends the loop.
std::vector<std::string> splitPath(std::string_view path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find(':', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) pieces.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// A text that is not cut inside a character at its front, with bytes that are not UTF-8 read
// as U+FFFD.
std::string lossyText(std::string_view bytes) {
    // The tail can begin inside a character whose lead byte was already overwritten. A UTF-8
    // character has at most three continuation bytes (10xxxxxx), so up to three are skipped; a
    // longer run is not a cut character and turns into U+FFFD below.
    std::size_t start = 0;
    while (start < bytes.size() && start < 3 &&
           (static_cast<unsigned char>(bytes[start]) & 0xC0) == 0x80) {
        ++start;
    }
    std::string out;
    out.reserve(bytes.size() - start);
    for (std::size_t i = start; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The lead byte gives the length: 0xC3 >> 5 is 0x6, so two bytes; 0xE2 >> 4 is 0xE, so
        // three; 0xF0 >> 3 is 0x1E, so four. A stray continuation byte gets 0, which marks it as
        // unreadable.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                           : (lead >> 3) == 0x1E ? 4 : 0;
        if (length != 0 && i + length <= bytes.size() &&
            isValidUtf8(bytes.substr(i, length))) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            // One byte is skipped, not the length its lead announced, so a broken lead does not
            // swallow the readable characters after it.
            out.append("\xEF\xBF\xBD");
            ++i;
        }
    }
    return out;
}

} // namespace

// The reference points into the given error, so it is valid only as long as that error lives.
const std::string& errorMessage(const RequestError& error) {
    return std::visit([](const auto& value) -> const std::string& { return value.message; },
                      error);
}

// A BridgeError carries no code and never matches. An empty code is refused because a failure made
// on this side has empty code and cause fields, which would otherwise compare equal.
bool hasErrorCode(const RequestError& error, std::string_view code) {
    const auto* failure = std::get_if<RuntimeFailure>(&error);
    return failure != nullptr && !code.empty() && (failure->code == code || failure->cause == code);
}

// Keeps the last kBytes bytes in a ring. Input longer than the ring is first cut to its end, since
// the earlier bytes would be overwritten anyway. The lock lets the process's diagnostic handler
// append while shownText() reads.
void DiagnosticTail::append(std::string_view bytes) {
    if (bytes.size() > kBytes) bytes = bytes.substr(bytes.size() - kBytes);
    std::lock_guard lock(mutex_);
    for (char byte : bytes) {
        ring_[(start_ + size_) % kBytes] = byte;
        if (size_ < kBytes) {
            ++size_;
        } else {
            // The ring is full, so the byte just written replaced the oldest one and the start
            // moves on by one. size_ stays at kBytes from here on.
            start_ = (start_ + 1) % kBytes;
        }
    }
}

std::string DiagnosticTail::bytes() const {
    std::lock_guard lock(mutex_);
    std::string out;
    out.reserve(size_);
    // The content may wrap round the end of the ring. With a ring of 8 bytes, start_ 3 and size_
    // 8, the first part is 5 bytes from index 3 and the second is 3 bytes from index 0. Without a
    // wrap the second part is empty.
    const auto first = std::min(size_, kBytes - start_);
    out.append(ring_, start_, first);
    out.append(ring_, 0, size_ - first);
    return out;
}

// Counts graphemes, not bytes, so the cut does not split a visible character. With 10 more than
// kShownCharacters, the prefix of 10 graphemes is measured in bytes and dropped, which leaves the
// newest text.
std::string DiagnosticTail::shownText() const {
    auto text = lossyText(bytes());
    const auto count = graphemeCount(text);
    if (count <= kShownCharacters) return text;
    return text.substr(prefixGraphemes(text, count - kShownCharacters).size());
}

// The kind in a row decides how request() treats the call: Control has its own limits for pending
// calls and queued bytes, Discovery has a cap on how many run at once, and expiresAlone() reads it
// to tell a late answer that ends one request from one that ends the connection. A method put in
// the wrong kind therefore changes what a timeout does to the whole session.
std::span<const RuntimeMethod> RuntimeClient::methods() {
    using enum MethodKind;
    // One row per method the application sends, which the engine's worker must answer; an
    // ordinary row is one the client does not treat apart, with the client's own deadline (as
    // for a name without a row). The account client's methods go to a worker of their own (the
    // engine's account service) and are listed here as well. Floors are for methods that run long by design: the CI gate runs
    // up to 120 s, the engine stops git at 600 s, a commit may push, publishing may push twice
    // and connecting an existing repository pushes after setting up `gh`.
    static constexpr RuntimeMethod kRows[] = {
        {"task.cancel", Control},
        {"task.cancelAll", Control},
        {"approval.resolve", Control},
        {"command.actionReconcile", Control},
        {"snapshot", Control},
        {"shutdown", Control},
        {"project.stop", Control},
        {"project.healing", Control},
        {"project.clearOutput", Control},
        {"posture.set", Control},
        {"posture.step", Control},
        {"turn.undo", Control},
        {"models.discover", Discovery},
        {"files.search", Discovery},
        {"project.discover", Discovery},
        {"changes.list", Discovery},
        {"dazazod.check", Discovery},
        {"workspace.branch", Inspection},
        {"models.list", Inspection},
        {"files.list", Inspection},
        {"files.read", Inspection},
        {"files.readBinary", Inspection},
        {"changes.read", Inspection},
        {"git.init", Inspection},
        {"git.acceptSetup", Inspection},
        {"git.putBackSetup", Inspection},
        {"git.stage", Inspection},
        {"git.unstage", Inspection},
        {"git.commit", Inspection, 610},
        {"git.discard", Inspection},
        {"git.generateCommitMessage", Inspection},
        {"git.push", Inspection, 610},
        {"git.pull", Inspection, 610},
        {"git.fetch", Inspection, 610},
        {"git.sync", Inspection, 610},
        {"git.log", Inspection},
        {"git.show", Inspection},
        {"git.branchList", Inspection},
        {"git.checkout", Inspection},
        {"git.stash", Inspection},
        {"git.stashPop", Inspection},
        {"git.addRemote", Inspection},
        {"git.connectRepo", Inspection, 1210},
        {"git.publishGitHub", Inspection, 1210},
        {"git.githubStatus", Inspection},
        {"git.githubSignIn", Inspection},
        {"artifact.read", Inspection},
        {"history.read", Inspection},
        {"history.list", Inspection},
        {"conversation.list", Inspection},
        {"activity.list", Inspection},
        {"checkpoint.list", Inspection},
        {"checkpoint.preview", Inspection, 120},
        {"project.status", Inspection},
        {"project.tasks.list", Inspection},
        {"task.lookup", Inspection},
        {"task.deferStatus", Inspection},
        {"command.actionsList", Inspection},
        {"agentSwarm.formStatus", Inspection},
        {"agentSwarm.formHistory", Inspection},
        {"agentSwarm.formStream", Inspection},
        {"agentSwarm.classify", Inspection},
        {"side.query", Inspection, 210},
        {"memory.list", Inspection},
        {"memory.read", Inspection},
        {"context.inspect", Inspection},
        {"context.history", Inspection},
        {"state.inspect", Inspection},
        {"posture.get", Inspection},
        {"receipts.list", Inspection},
        {"request.preview", Inspection},
        {"ci_gate.run", LongRunning, 130},
        {"context.compact", LongRunning, 120},
        {"agentSwarm.form", Ordinary, 300},
        {"agentSwarm.formResume", Ordinary, 300},
        {"checkpoint.restore", Ordinary, 120},
        {"hello", Ordinary},
        {"task.submit", Ordinary},
        {"task.edit", Ordinary},
        {"task.defer", Ordinary},
        {"task.resume", Ordinary},
        {"conversation.create", Ordinary},
        {"conversation.select", Ordinary},
        {"conversation.delete", Ordinary},
        {"checkpoint.flag", Ordinary},
        {"models.select", Ordinary},
        {"profile.get", Ordinary},
        {"profile.list", Ordinary},
        {"profile.set", Ordinary},
        {"memory.write", Ordinary},
        {"memory.remove", Ordinary},
        {"project.start", Ordinary},
        {"project.configure", Ordinary},
        {"project.tasks.move", Ordinary},
        {"agentSwarm.settings", Ordinary},
        {"agentSwarm.formReconcile", Ordinary},
        {"accounts", Ordinary},
        {"signIn", Ordinary},
        {"signOut", Ordinary},
        {"cancel", Ordinary},
        {"switch", Ordinary},
        {"rename", Ordinary},
        {"remove", Ordinary},
        {"clearLimit", Ordinary},
        {"setAuto", Ordinary},
    };
    return kRows;
}

// Returns a reference to static storage, so callers may keep it. An unknown name gets the ordinary
// row, whose timeout closes the connection.
const RuntimeMethod& RuntimeClient::method(std::string_view name) {
    static constexpr RuntimeMethod kOrdinary{"", MethodKind::Ordinary};
    const auto rows = methods();
    const auto found = std::ranges::find(rows, name, &RuntimeMethod::name);
    return found == rows.end() ? kOrdinary : *found;
}

// These events carry a run as payload and move activeRunIDs_ and runSequence_, so receiveEvent()
// demands a sequence number from them, which other events may leave out.
bool RuntimeClient::isRunEvent(std::string_view type) {
    static constexpr std::string_view kTypes[] = {"run.state", "run.progress", "run.accepted",
                                                  "approval.requested", "approval.resolved"};
    return std::ranges::find(kTypes, type) != std::end(kTypes);
}

// The floor only lengthens the limit: with a request timeout of 30 s, "git.commit" gets 610 s, and
// with one of 700 s it gets 700 s.
double RuntimeClient::timeLimit(std::string_view name, double requestTimeout) {
    return std::max(requestTimeout, method(name).floorSeconds);
}

// True for Discovery, Inspection and LongRunning, whose late answer costs just that request. A
// late Control or Ordinary call makes expireRequests() fail the client, since the engine's
// recorded state must then be reconciled.
bool RuntimeClient::expiresAlone(std::string_view name) {
    const auto kind = method(name).kind;
    return kind != MethodKind::Ordinary && kind != MethodKind::Control;
}

// Takes dependencies.main by dereference, so it must be set. Closures that need a weak pointer to
// the client are left to prepare(), because weak_from_this() gives nothing usable while the
// constructor runs.
RuntimeClient::RuntimeClient(Dependencies dependencies, std::optional<std::string> node,
                             std::optional<std::string> cli, double requestTimeout,
                             std::shared_ptr<RunSleepAssertion> sleep)
    : deps_(std::move(dependencies)), main_(*deps_.main), sleepAssertion_(std::move(sleep)),
      nodeOverride_(std::move(node)), cliOverride_(std::move(cli)),
      requestTimeout_(requestTimeout) {}

std::shared_ptr<RuntimeClient> RuntimeClient::create(Dependencies dependencies,
                                                     std::optional<std::string> node,
                                                     std::optional<std::string> cli,
                                                     double requestTimeout,
                                                     std::shared_ptr<RunSleepAssertion> sleep) {
    // Without an assertion from the caller, one with empty closures is made. It never gets a hold,
    // so each update with work runs onFailure and thereby onNotice.
    std::shared_ptr<RuntimeClient> client(new RuntimeClient(
        std::move(dependencies), std::move(node), std::move(cli), requestTimeout,
        sleep ? std::move(sleep) : std::make_shared<RunSleepAssertion>(nullptr, nullptr)));
    client->prepare();
    return client;
}

// The closures hold the client weakly: the client owns the assertion and the reader, and a strong
// pointer back would keep all of them alive for good. An onFailure already set on a shared
// assertion is replaced here.
void RuntimeClient::prepare() {
    std::weak_ptr<RuntimeClient> weak = weak_from_this();
    sleepAssertion_->onFailure = [weak] {
        auto self = weak.lock();
        if (self && self->onNotice) self->onNotice(std::string(kIdleSleepUnavailableNotice));
    };
    reader_ = ControlFrameReader::create(
        main_,
        [weak](std::vector<Json> frames) {
            if (auto self = weak.lock()) self->receive(std::move(frames));
        },
        [weak](std::string message) {
            if (auto self = weak.lock()) self->readerFailed(message);
        });
}

RuntimeClient::~RuntimeClient() {
    if (deadlineTimer_) main_.cancel(*deadlineTimer_);
    if (reader_) reader_->stop();
    // A reservation still held here means that notifyExitIfClosed() did not settle it. How the
    // engine ended is unknown at this point, so it is finished as not clean and without a charge.
    if (historyReservation_ && deps_.defaults != nullptr) {
        FendrelGitAdmission::finish(*historyReservation_, std::nullopt, false, *deps_.defaults,
                                    deps_.admissionLock);
    }
    // When the client was closed before, closeTransport() has already done this and set the
    // timers. Otherwise the engine is told to end here; the timers hold the process handle, so
    // they work after the client is gone.
    if (process_ && !closed_) {
        process_->closeOutput();
        process_->closeInput();
        scheduleBoundedExit();
    }
}

// Gives the handle only while the engine runs. process_ itself stays set after the exit, which
// keeps start() from launching a second engine.
std::shared_ptr<ChildProcess> RuntimeClient::process() const {
    if (process_ && process_->running()) return process_;
    return nullptr;
}

std::optional<pid_t> RuntimeClient::pid() const {
    if (auto running = process()) return running->pid();
    return std::nullopt;
}

void RuntimeClient::readerFailed(const std::string& message) {
    auto tail = diagnosticTail_->shownText();
    // Only an end of the connection gets the engine's last diagnostic words appended. Other reader
    // failures already name their cause in the message.
    if (message.starts_with("Disconnected") && !tail.empty()) {
        fail(message + " " + tail);
    } else {
        fail(message);
    }
}

Environment RuntimeClient::workerEnvironment(const std::string& runtimeFolder) const {
    Environment worker = deps_.workerEnvironment ? deps_.workerEnvironment() : Environment{};
    // The local model's address and token go together: when the application's environment
    // names either, the service's pair stays out, so its token never reaches a server the
    // user named.
    if (deps_.environment.contains("VAVEVIV_LOCAL_MODEL_URL") ||
        deps_.environment.contains("VAVEVIV_LOCAL_MODEL_TOKEN")) {
        worker.erase("VAVEVIV_LOCAL_MODEL_URL");
        worker.erase("VAVEVIV_LOCAL_MODEL_TOKEN");
    }
    // The application's variables are laid over the service's, and the fixed ones below come last
    // so that neither source can change them.
    for (const auto& [name, value] : deps_.environment) worker[name] = value;
    worker["NO_COLOR"] = "1";
    worker["TERM"] = "dumb";
    worker["VAVEVIV_GZIP_REQUEST_BODIES"] = "1";
    worker["ZIVI_GZIP_REQUEST_BODIES"] = "1";

    const auto found = worker.find("PATH");
    const std::string current = found != worker.end() ? found->second : std::string(kDefaultPath);
    const auto pieces = splitPath(current);
    std::string missing;
    for (const std::string& candidate : {runtimeFolder, std::string("/opt/homebrew/bin"),
                                        std::string("/usr/local/bin")}) {
        // A folder already listed keeps its place. The comparison is by exact text, so
        // "/usr/local/bin/" does not count as "/usr/local/bin". An empty runtime folder is
        // skipped, because an empty piece in PATH stands for the current folder.
        if (candidate.empty() || std::ranges::find(pieces, candidate) != pieces.end()) continue;
        missing += candidate + ":";
    }
    if (!missing.empty()) {
        // Missing folders go in front in the order of the list. With the runtime folder "/app/rt"
        // and PATH "/usr/local/bin:/usr/bin", the result is
        // "/app/rt:/opt/homebrew/bin:/usr/local/bin:/usr/bin".
        worker["PATH"] = missing + current;
    } else if (found == worker.end()) {
        worker["PATH"] = current;
    }

    // A value that is set and not empty wins. Otherwise the bundled folder and then the fallback
    // are tried, each accepted only if its check script can be read; if neither fits, the variable
    // stays as it was.
    if (nonEmptyVariable(worker, "DAZ_HOME") == nullptr) {
        const auto bundled = runtimeFolder + "/daz";
        if (isReadableFile(bundled + "/bin/daz-check.mjs")) {
            worker["DAZ_HOME"] = bundled;
        } else if (!deps_.dazHomeFallback.empty() &&
                   isReadableFile(deps_.dazHomeFallback + "/bin/daz-check.mjs")) {
            worker["DAZ_HOME"] = deps_.dazHomeFallback;
        }
    }
    return worker;
}

void RuntimeClient::start(const std::string& folder) {
    // One client launches at most one engine. A failed launch goes through fail(), which sets
    // closed_, so a new attempt needs a new client.
    if (process_ || closed_) return;
    const auto& environment = deps_.environment;
    const auto& engines = deps_.engines;
    const auto node = engines.resolveNode(nodeOverride_, environment);
    const auto cli = engines.resolveCLI(cliOverride_, environment);

    SpawnRequest spawn;
    // The order of choice is a usable node override with the script, then a direct binary, then
    // the resolved node with the script, then whatever executable the launch names. A node
    // override that cannot be executed is passed over, but with a usable one a missing script is
    // an error and no other way is tried.
    if (nodeOverride_ && isExecutableFile(*nodeOverride_)) {
        if (!fileExists(cli)) {
            fail(std::string(kScriptMissingText));
            return;
        }
        spawn.program = *nodeOverride_;
        spawn.arguments = {cli, "--desktop-worker"};
    } else {
        const auto launch = engines.resolveExecutable(cliOverride_, environment);
        if (launch.isDirectBinary && isExecutableFile(launch.url)) {
            spawn.program = launch.url;
            spawn.arguments = launch.arguments;
        } else if (isExecutableFile(node) && fileExists(cli)) {
            spawn.program = node;
            spawn.arguments = {cli, "--desktop-worker"};
        } else if (isExecutableFile(launch.url)) {
            spawn.program = launch.url;
            spawn.arguments = launch.arguments;
        } else {
            fail(std::string(kRuntimeMissingText));
            return;
        }
    }
    spawn.folder = folder;
    spawn.environment = workerEnvironment(engines.runtimeFolder());

    const auto mode = environment.find("FENDRELGIT_MODE");
    // A script override, missing settings or FENDRELGIT_MODE set to "disabled" skip the
    // reservation. The admission variables then reach the worker just as the merged environment
    // has them.
    const bool admission = !cliOverride_ && deps_.defaults != nullptr &&
                           (mode == environment.end() || mode->second != "disabled");
    if (admission) {
        historyReservation_ =
            FendrelGitAdmission::reserve(folder, *deps_.defaults, deps_.admissionLock);
        if (historyReservation_) {
            spawn.environment["FENDRELGIT_ADMISSION"] = "macos-v1";
            spawn.environment["FENDRELGIT_DISK_BUDGET"] = std::to_string(historyReservation_->bytes);
        } else {
            spawn.environment["FENDRELGIT_ADMISSION"] = "unavailable";
            // A budget inherited from the environment must not reach a worker that got no
            // reservation, or it would count on space that the pool did not grant.
            spawn.environment.erase("FENDRELGIT_DISK_BUDGET");
        }
    }

    // The handlers do not keep the client alive. Diagnostics go to the shared tail, which can
    // outlive it, and the exit is posted to the main queue, so processExited() changes the
    // client's state there.
    std::weak_ptr<RuntimeClient> weak = weak_from_this();
    ChildProcess::Handlers handlers;
    handlers.output = childOutputToReader(reader_);
    handlers.diagnostic = [tail = diagnosticTail_](std::string_view bytes) { tail->append(bytes); };
    handlers.exited = [weak, main = main_.poster()](int status) {
        main.post([weak, status] {
            if (auto self = weak.lock()) self->processExited(status);
        });
    };
    auto spawned = ChildProcess::spawn(spawn, std::move(handlers));
    if (!spawned) {
        launchFailed(spawned.error());
        return;
    }
    process_ = std::move(*spawned);
    // Lets the reader ask for more output after it has held the process back. The weak pointer
    // keeps the reader from prolonging the life of the process handle.
    reader_->setResume([weakProcess = std::weak_ptr<ChildProcess>(process_)] {
        if (auto process = weakProcess.lock()) process->resumeOutput();
    });

    // Reported before hello is sent, because a refused hello completes inside request() and its
    // failure text must come after "Connecting".
    if (onConnection) onConnection(std::string(kConnectingText));
    request("hello", Json::object(), makeUuid(), [weak](RequestResult result) {
        if (auto self = weak.lock()) self->helloReplied(std::move(result));
    });
}

// No process exists here, so no exit status will arrive and notifyExitIfClosed() would never
// settle the reservation. It is given back now, before fail() reports the error.
void RuntimeClient::launchFailed(const std::string& description) {
    if (historyReservation_ && deps_.defaults != nullptr) {
        FendrelGitAdmission::finish(*historyReservation_, std::nullopt, false, *deps_.defaults,
                                    deps_.admissionLock);
    }
    historyReservation_.reset();
    fail(std::string(kStartFailedPrefix) + description);
}

void RuntimeClient::helloReplied(RequestResult result) {
    if (!result) {
        // An engine that died at once can be reaped before its hello is written, which refuses
        // the hello here. Its closed output then reports it with its last words, as after a
        // failed write, instead of this refusal's text.
        if (process_ && !process_->running() && !closed_) {
            inputFailed();
            return;
        }
        fail(errorMessage(result.error()));
        return;
    }
    const Json& hello = *result;
    const auto* workspace = jsonText(hello, "workspace");
    const auto* session = jsonText(hello, "session");
    const auto* runtime = jsonText(hello, "runtime");
    // Protocol 1 and all three identities are required. Without them, later events and snapshots
    // could not be matched to this engine.
    if (jsonInteger(hello, "protocol") != 1 || workspace == nullptr || session == nullptr ||
        runtime == nullptr) {
        fail(std::string(kProtocolMismatchText));
        return;
    }
    workspace_ = *workspace;
    session_ = *session;
    runtime_ = *runtime;
    capabilities_.clear();
    if (auto names = jsonTextList(jsonMember(hello, "capabilities"))) {
        capabilities_.insert(names->begin(), names->end());
    }
    // The limits object may be absent, and the values already in the fields then stay. When it is
    // present, both numbers must be there and in range: 1 to 32 queued instructions and 1 to 65536
    // for the instruction length. A queue of 0 or 33 fails the client.
    if (const auto* limits = jsonMember(hello, "limits"); limits != nullptr && limits->is_object()) {
        const auto queued = jsonInteger(*limits, "queuedInstructions");
        const auto length = jsonInteger(*limits, "instructionLength");
        if (!queued || *queued < 1 || *queued > 32 || !length || *length < 1 ||
            *length > 65536) {
            fail(std::string(kLimitsText));
            return;
        }
        queueLimit_ = *queued;
        instructionLimit_ = *length;
    }
    std::weak_ptr<RuntimeClient> weak = weak_from_this();
    // Ready is set only after the first snapshot was accepted and passed to onEvent, so whoever
    // sees "Connected" already has the recorded state. If that snapshot fails, fail() drops this
    // closure without running it.
    requestSnapshot(false, [weak] {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        self->isReady_ = true;
        if (self->onConnection) self->onConnection(std::string(kConnectedText));
    });
}

// The exit may come before the reader has seen the end of the output. The status is then only
// stored, and fail() calls notifyExitIfClosed() again once the reader's report has closed the
// client. With the status set, updateSleepAssertion() can no longer take a hold.
void RuntimeClient::processExited(int status) {
    exitStatus_ = status;
    sleepAssertion_->update(false);
    notifyExitIfClosed();
}

void RuntimeClient::notifyExitIfClosed() {
    // Both the closed transport and the exit status are needed, and they arrive in either order.
    // exitNotified_ makes sure that the reservation is settled here and onExit called just once.
    if (!closed_ || !exitStatus_ || exitNotified_) return;
    if (historyReservation_ && deps_.defaults != nullptr) {
        // The charge comes from the shutdown reply and is empty without a durable report. Only
        // exit status 0 counts as a clean exit.
        FendrelGitAdmission::finish(*historyReservation_, historyCharge_, *exitStatus_ == 0,
                                    *deps_.defaults, deps_.admissionLock);
    }
    historyReservation_.reset();
    exitNotified_ = true;
    if (onExit) onExit();
}

// Either refuses at once, running the completion before it returns, or files the request and
// writes its frame. Callers must therefore be ready for their completion inside the call. The
// checks run before anything is stored, so a refusal leaves callbacks_ and pendingWrites_
// unchanged.
void RuntimeClient::request(const std::string& method, Json params, const std::string& id,
                            Completion completion) {
    const auto kind = RuntimeClient::method(method).kind;
    const bool control = kind == MethodKind::Control;
    const bool discovery = kind == MethodKind::Discovery;
    if (discovery) {
        const auto pending = std::ranges::count_if(callbacks_, [](const auto& entry) {
            return RuntimeClient::method(entry.second.method).kind == MethodKind::Discovery;
        });
        if (static_cast<std::size_t>(pending) >= kMaxDiscoveries) {
            completion(std::unexpected(runtimeFailure(kDiscoveryBusyText)));
            return;
        }
    }
    const bool running = process_ && process_->running() && !closed_;
    // Control calls are measured against their own limit, separate from that of other methods. An
    // id that is still pending is refused too, since a second entry would displace the first one's
    // completion.
    if (!running || callbacks_.size() >= (control ? kMaxPendingControls : kMaxPending) ||
        callbacks_.contains(id)) {
        completion(std::unexpected(runtimeFailure(kUnavailableText)));
        return;
    }
    // Params that are not an object, such as null, are sent as an empty object.
    Json frame = {{"v", 1},           {"kind", "request"},    {"id", id},
                  {"workspace", workspace_}, {"session", session_}, {"method", method},
                  {"params", params.is_object() ? std::move(params) : Json::object()}};
    auto text = compactJson(frame);
    if (!text) {
        completion(std::unexpected(RequestError(BridgeError{std::string(kEncodeFailedText)})));
        return;
    }
    const auto size = text->size();
    if (discovery && pendingWrites_ + size > kMaxDiscoveryBytes) {
        completion(std::unexpected(RequestError(BridgeError{std::string(kDiscoveryBusyText)})));
        return;
    }
    // Two bounds apply: the frame alone, and the frame together with bytes handed over but not yet
    // written. Control calls again have their own bound for the second.
    if (size > kMaxFrameBytes ||
        pendingWrites_ + size >= (control ? kMaxQueuedControlBytes : kMaxQueuedBytes)) {
        completion(std::unexpected(RequestError(BridgeError{std::string(kQueueFullText)})));
        return;
    }
    text->push_back('\n');
    const auto limit = std::chrono::duration<double>(timeLimit(method, requestTimeout_));
    const auto deadline =
        main_.now() + std::chrono::duration_cast<MainQueue::Duration>(limit);
    // Filed before the write, so that the reply finds its entry and a failure in between still
    // completes the request.
    callbacks_[id] = Pending{method, std::move(completion), deadline};
    scheduleDeadline();
    const auto written = text->size();
    // Counts the line end as well: a frame of 100 bytes adds 101, and the same 101 are taken off
    // when the write is reported. The write callback posts to the main queue, so the counter is
    // changed there.
    pendingWrites_ += written;
    std::weak_ptr<RuntimeClient> weak = weak_from_this();
    process_->write(std::move(*text), [weak, written, main = main_.poster()](bool ok) {
        main.post([weak, written, ok] {
            auto self = weak.lock();
            if (!self) return;
            self->pendingWrites_ -= std::min(self->pendingWrites_, written);
            if (!ok) self->inputFailed();
        });
    });
}

// Several queued writes can fail together; inputFailed_ lets the first start the wait and the rest
// do nothing. If the reader reports the end of the output within that time, closed_ is set and the
// timer has no effect, so the more telling message wins.
void RuntimeClient::inputFailed() {
    if (closed_ || inputFailed_) return;
    inputFailed_ = true;
    std::weak_ptr<RuntimeClient> weak = weak_from_this();
    main_.postAt(main_.now() + kInputFailureGrace, [weak] {
        auto self = weak.lock();
        if (self && !self->closed_) self->fail(std::string(kWriteFailedText));
    });
}

// Callers share one snapshot in flight and wait in snapshotCompletions_. With afterPending, a
// snapshot asked for earlier is not good enough: if generation 4 is in flight, the call raises it
// to 5, the reply for 4 no longer matches, and another request goes out while the waiters stay.
// Waiters are run on success only; fail() drops them.
void RuntimeClient::requestSnapshot(bool afterPending, std::function<void()> completion) {
    if (closed_) return;
    if (afterPending) ++snapshotGeneration_;
    if (completion) {
        // At most kMaxSnapshotWaiters closures may wait. One more fails the client, and that
        // closure is not stored or run.
        if (snapshotCompletions_.size() > kMaxSnapshotWaiters - 1) {
            fail(std::string(kTooManyWaitersText));
            return;
        }
        snapshotCompletions_.push_back(std::move(completion));
    }
    if (snapshotPending_) return;
    snapshotPending_ = true;
    const auto generation = snapshotGeneration_;
    std::weak_ptr<RuntimeClient> weak = weak_from_this();
    // A refusal runs the completion before request() returns; it fails the client there.
    request("snapshot", Json::object(), makeUuid(), [weak, generation](RequestResult result) {
        if (auto self = weak.lock()) self->snapshotReplied(generation, std::move(result));
    });
}

// Also runs when fail() completes the pending snapshot with an error. The fail() below is then a
// nested call, which keeps the first message and does not report the connection twice.
void RuntimeClient::snapshotReplied(std::int64_t generation, RequestResult result) {
    snapshotPending_ = false;
    if (!result) {
        fail(errorMessage(result.error()));
        return;
    }
    const Json& snapshot = *result;
    const auto* workspace = jsonText(snapshot, "workspace");
    const auto* session = jsonText(snapshot, "session");
    const auto* runtime = jsonText(snapshot, "runtime");
    if (workspace == nullptr || *workspace != workspace_ || session == nullptr ||
        *session != session_ || runtime == nullptr || *runtime != runtime_) {
        fail(std::string(kForeignSnapshotText));
        return;
    }
    // Something asked for a newer state while this one was under way, so it is not delivered.
    // Passing false keeps the generation unchanged, and the new reply can match it.
    if (generation != snapshotGeneration_) {
        requestSnapshot(false, nullptr);
        return;
    }
    const auto seq = jsonInteger(snapshot, "seq").value_or(0);
    // Run events may have overtaken the snapshot. With runSequence_ at 12, a snapshot of sequence
    // 10 must not bring back runs that have since ended, so the active set stays; one of 12 or
    // later replaces it. A missing sequence counts as 0.
    if (seq >= runSequence_) {
        activeRunIDs_.clear();
        if (const auto* runs = jsonArray(snapshot, "runs")) {
            for (const auto& run : *runs) {
                const auto* state = jsonText(run, "state");
                // A run without a state counts as active, and one without an id cannot be tracked
                // and is left out.
                if (state != nullptr && isTerminalRunState(*state)) continue;
                if (const auto* id = jsonText(run, "id")) activeRunIDs_.insert(*id);
            }
        }
        updateSleepAssertion();
        runSequence_ = seq;
    }
    // The list is emptied before outside code runs, so a snapshot requested by onEvent or by a
    // completion waits in a new list and is not part of this loop.
    auto waiting = std::move(snapshotCompletions_);
    snapshotCompletions_.clear();
    // The event goes first, so the waiters find the new state already delivered.
    if (onEvent) onEvent(Json{{"kind", "snapshot"}, {"payload", snapshot}});
    for (auto& completion : waiting) {
        // onEvent or an earlier completion may have closed the client, and the remaining waiters
        // are then dropped as in fail().
        if (closed_) break;
        completion();
    }
}

void RuntimeClient::updateSleepAssertion() {
    sleepAssertion_->update(!exitStatus_ && !activeRunIDs_.empty());
}

void RuntimeClient::receive(std::vector<Json> frames) {
    for (const auto& frame : frames) {
        // Checked for each frame, because handling the one before may have closed the client; the
        // rest of the batch is then discarded.
        if (closed_) return;
        const auto* kind = jsonText(frame, "kind");
        if (kind == nullptr) continue;
        if (*kind == "response") {
            receiveResponse(frame);
        } else if (*kind == "event") {
            receiveEvent(frame);
        } else if (*kind == "protocol.error") {
            fail(std::string(kProtocolErrorText));
        }
    }
}

void RuntimeClient::receiveResponse(const Json& frame) {
    const auto* id = jsonText(frame, "id");
    if (id == nullptr) return;
    auto found = callbacks_.find(*id);
    // A reply can come after its request expired alone and was removed, so an unknown id is
    // ignored and not treated as a protocol error.
    if (found == callbacks_.end()) return;
    const auto* error = jsonMember(frame, "error");
    // An error counts as a refusal only with a text message. Without one the frame must hold a
    // valid result, or the client fails.
    if (const auto* message = error != nullptr ? jsonText(*error, "message") : nullptr) {
        RuntimeFailure refusal{*message, false, {}};
        if (const auto* code = jsonText(*error, "code")) {
            refusal.code = *code;
        } else if (const auto number = jsonInteger(*error, "code")) {
            // Numeric codes are kept as text, so hasErrorCode() can compare them like named ones:
            // 404 becomes "404".
            refusal.code = std::to_string(*number);
        }
        if (const auto* cause = jsonText(*error, "cause")) refusal.cause = *cause;
        // The entry is moved out and erased before its completion runs, because the completion may
        // send a new request or close the client, and both change callbacks_.
        auto pending = std::move(found->second);
        callbacks_.erase(found);
        scheduleDeadline();
        pending.completion(std::unexpected(RequestError(std::move(refusal))));
        return;
    }
    const auto* result = jsonMember(frame, "result");
    if (result != nullptr && result->is_object() &&
        validResult(*result, found->second.method, session_, queueLimit_, deps_.payloads)) {
        auto pending = std::move(found->second);
        callbacks_.erase(found);
        scheduleDeadline();
        pending.completion(*result);
        return;
    }
    // The entry is left in callbacks_, so fail() completes this request together with the others.
    fail(invalidResponseText(found->second.method));
}

void RuntimeClient::receiveEvent(const Json& frame) {
    const auto* workspace = jsonText(frame, "workspace");
    const auto* session = jsonText(frame, "session");
    const auto* runtime = jsonText(frame, "runtime");
    // Events of another workspace, session or engine run are ignored without an error, unlike a
    // snapshot, which was asked for and must match.
    if (workspace == nullptr || *workspace != workspace_ || session == nullptr ||
        *session != session_ || runtime == nullptr || *runtime != runtime_) {
        return;
    }
    const auto* seq = jsonMember(frame, "seq");
    if (seq != nullptr && !validSequence(seq)) {
        fail(std::string(kInvalidSequenceText));
        return;
    }
    const auto* typeText = jsonText(frame, "type");
    const std::string type = typeText != nullptr ? *typeText : std::string();
    const auto* payload = jsonMember(frame, "payload");
    if (isRunEvent(type)) {
        if (payload == nullptr || !payload->is_object() || !validRun(*payload, session_) ||
            seq == nullptr) {
            fail(std::string(kInvalidStateText));
            return;
        }
        const auto sequence = *jsonInteger(seq);
        const auto* id = jsonText(*payload, "id");
        // An event that a snapshot or a later event already covers does not change the active
        // runs: at runSequence_ 12, an event of 12 is skipped here and one of 13 is applied. Both
        // still reach onEvent.
        if (sequence > runSequence_ && id != nullptr) {
            // Reading the state without a null check relies on validRun() having accepted the
            // payload above.
            if (isTerminalRunState(*jsonText(*payload, "state"))) {
                activeRunIDs_.erase(*id);
            } else {
                activeRunIDs_.insert(*id);
            }
            // One run may be active on top of a full queue. With a limit of 8, nine active runs
            // are accepted and a tenth fails the client.
            if (static_cast<std::int64_t>(activeRunIDs_.size()) > queueLimit_ + 1) {
                fail(std::string(kTooManyActiveText));
                return;
            }
            updateSleepAssertion();
            runSequence_ = sequence;
        }
    } else if (type == "activity" || type == "activity.batch") {
        bool valid = payload != nullptr && jsonText(*payload, "run") != nullptr;
        if (valid && type == "activity") {
            valid = passes(deps_.payloads.activity, *payload);
        } else if (valid) {
            const auto* activities = jsonArray(*payload, "activities");
            // The batch needs a list within the cap, and a single bad entry rejects the whole
            // batch. An empty list passes.
            valid = activities != nullptr && activities->size() <= kMaxActivityBatch &&
                    std::ranges::all_of(*activities, [this](const Json& activity) {
                        return activity.is_object() && passes(deps_.payloads.activity, activity);
                    });
        }
        if (!valid) {
            fail(std::string(kInvalidActivityText));
            return;
        }
    } else if (type == "models.changed") {
        if (payload == nullptr || !payload->is_object() ||
            !passes(deps_.payloads.modelCatalog, *payload)) {
            fail(std::string(kInvalidModelsText));
            return;
        }
    } else if (type == "project.state") {
        // The payload has the form of a "project.status" result, so the same check serves both;
        // the event needs a numeric revision in addition.
        if (payload == nullptr || !payload->is_object() ||
            !validResult(*payload, "project.status", session_, queueLimit_) ||
            !jsonNumber(*payload, "revision")) {
            fail(std::string(kInvalidAppStateText));
            return;
        }
    } else if (type == "project.tasks_updated") {
        if (payload == nullptr || !payload->is_object() ||
            !validSequence(jsonMember(*payload, "revision"))) {
            fail(std::string(kInvalidTaskUpdateText));
            return;
        }
    }
    // Events of a type not named above, or without a type, are passed on unchecked in their
    // payload, so the receiver has to validate those itself.
    if (onEvent) onEvent(frame);
}

// Keeps a single timer, set to the earliest deadline of all pending requests. It has to be called
// again whenever an entry is added or removed; with nothing pending, no timer runs.
void RuntimeClient::scheduleDeadline() {
    if (closed_) return;
    if (deadlineTimer_) main_.cancel(*deadlineTimer_);
    deadlineTimer_.reset();
    if (callbacks_.empty()) return;
    auto earliest = callbacks_.begin()->second.deadline;
    for (const auto& [id, pending] : callbacks_) earliest = std::min(earliest, pending.deadline);
    std::weak_ptr<RuntimeClient> weak = weak_from_this();
    deadlineTimer_ = main_.postAt(earliest, [weak] {
        if (auto self = weak.lock()) {
            self->deadlineTimer_.reset();
            self->expireRequests();
        }
    });
}

void RuntimeClient::expireRequests() {
    const auto now = main_.now();
    // Works on a sorted copy, since completions may add or remove entries in callbacks_ during the
    // walk. The order is by deadline and then id, so requests that expire alone and were due
    // earlier get their own error before a later one closes the client.
    std::vector<std::tuple<MainQueue::TimePoint, std::string, std::string>> walk;
    for (const auto& [id, pending] : callbacks_) walk.emplace_back(pending.deadline, id, pending.method);
    std::ranges::sort(walk);
    auto self = shared_from_this(); // completions may drop the window's reference
    for (const auto& [deadline, id, method] : walk) {
        if (deadline > now) break;
        if (closed_) return;
        auto found = callbacks_.find(id);
        // An earlier completion may have removed this request, or filed a new one under the same
        // id. The deadline comparison keeps the new one from expiring in place of the old.
        if (found == callbacks_.end() || found->second.deadline != deadline) continue;
        if (expiresAlone(method)) {
            auto pending = std::move(found->second);
            callbacks_.erase(found);
            pending.completion(std::unexpected(runtimeFailure(kInspectionExpiredText)));
            continue;
        }
        fail(expiredText(method));
        return;
    }
    scheduleDeadline();
}

// May be called again while it runs, because completions can end up here. The first message stays
// in failure_ and is what later callers get, and onConnection is told only by the call that closed
// the client.
void RuntimeClient::fail(const std::string& message) {
    auto self = shared_from_this(); // completions may drop the window's reference
    const bool wasClosed = closed_;
    isReady_ = false;
    snapshotCompletions_.clear();
    snapshotPending_ = false;
    activeRunIDs_.clear();
    sleepAssertion_->update(false);
    if (!failure_) failure_ = message;
    // Closing comes before onConnection and the completions, so a request they send is refused at
    // once and does not join the ones being ended.
    closeTransport();
    if (!wasClosed && onConnection) onConnection(*failure_);
    // Moved out first, so a nested fail() finds an empty map and no completion runs twice.
    auto pending = std::move(callbacks_);
    callbacks_.clear();
    for (auto& [id, entry] : pending) {
        // The engine may have accepted a submitted instruction before the connection ended, so
        // this error marks acceptance as unknown and the caller should not take it for a refusal.
        entry.completion(std::unexpected(runtimeFailure(*failure_, entry.method == "task.submit")));
    }
    // Covers an engine that exited before the transport closed; its status was stored, but the
    // exit could not be announced until now.
    notifyExitIfClosed();
}

void RuntimeClient::closeTransport() {
    if (closed_) return;
    closed_ = true;
    if (deadlineTimer_) main_.cancel(*deadlineTimer_);
    deadlineTimer_.reset();
    if (reader_) reader_->stop();
    // After a failed launch there is no process to close and none to stop later.
    if (!process_) return;
    process_->closeOutput();
    process_->closeInput();
    scheduleBoundedExit();
}

void RuntimeClient::scheduleBoundedExit() {
    // A quit must not wait forever on an engine that ignores the end of its input. The timers
    // keep only the process handle, which signals nothing once the engine was reaped.
    main_.postAt(main_.now() + kExitGrace, [process = process_] { process->signalGroup(SIGTERM); });
    main_.postAt(main_.now() + kExitGrace + kKillGrace,
                 [process = process_] { process->signalGroup(SIGKILL); });
}

// Asks the engine to stop and closes the connection whatever the answer, even when request()
// refuses the call at once. onExit follows only when the process has ended.
void RuntimeClient::shutdown() {
    std::weak_ptr<RuntimeClient> weak = weak_from_this();
    request("shutdown", Json::object(), makeUuid(), [weak](RequestResult result) {
        auto self = weak.lock();
        if (!self) return;
        if (result && jsonBool(*result, "stopped") == true) {
            const auto* retention = jsonMember(*result, "fendrelRetention");
            // The charge is taken only when the engine says that it stopped and that the retained
            // history is durable. Otherwise historyCharge_ stays as it was and the reservation is
            // finished without a new figure.
            if (retention != nullptr && retention->is_object() &&
                jsonBool(*retention, "durable") == true) {
                if (const auto charged = jsonInteger(*retention, "chargedBytes")) {
                    self->historyCharge_ = *charged;
                }
            }
        }
        // Comes after the charge is stored, because fail() may settle the reservation straight
        // away if the exit status is already there.
        if (!self->closed_) self->fail(std::string(kConnectionClosedText));
    });
}

} // namespace vaveviv::core
