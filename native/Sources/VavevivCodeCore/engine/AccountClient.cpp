/*
 * Talks to a child process in JSON lines and matches its replies to the callers' completions. A
 * request starts the process if needed, files its completion and deadline under a fresh id and
 * writes one line; incoming frames either carry a sign-in address for onBrowser or answer a filed
 * id. One timer watches the earliest deadline. A late answer, a failed write, a refused address or
 * a lost connection all end in stop, which fails what is pending and raises the generation number,
 * so that callbacks from an earlier process are ignored.
 */
#include "VavevivCodeCore/engine/AccountClient.hpp"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <ranges>

#include "VavevivCodeCore/foundation/Identity.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kAccountModeFlag = "--desktop-account";
constexpr std::string_view kAccountEncodeFailedText =
    "The request could not be encoded: it holds text that is not UTF-8.";
constexpr std::string_view kAccountWriteFailedText =
    "The account service stopped reading requests. Try connecting again.";

// An empty HOME counts as unset. The user database is asked next, and its entry is copied at once
// because getpwuid returns storage that later calls may overwrite.
std::string homeFolder(const Environment& environment) {
    if (const auto* home = nonEmptyVariable(environment, "HOME")) return *home;
    if (const auto* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        return entry->pw_dir;
    }
    return "/";
}

// The text between a prefix and the first of `stops`, and what follows it.
std::pair<std::string_view, std::string_view> cut(std::string_view text, std::string_view stops) {
    // The stop character stays at the front of the second part: "host:443" cut at ":" gives "host"
    // and ":443". Without a stop, the second part is empty.
    const auto end = text.find_first_of(stops);
    if (end == std::string_view::npos) return {text, {}};
    return {text.substr(0, end), text.substr(end)};
}

} // namespace

// The queue pointer is dereferenced here, so it must not be null, and the queue must outlive the
// client. It is read from deps_ because the parameter has already been moved from.
AccountClient::AccountClient(Dependencies dependencies, std::optional<std::string> node,
                             std::optional<std::string> cli)
    : deps_(std::move(dependencies)), main_(*deps_.main), nodeOverride_(std::move(node)),
      cliOverride_(std::move(cli)) {}

std::shared_ptr<AccountClient> AccountClient::create(Dependencies dependencies,
                                                     std::optional<std::string> node,
                                                     std::optional<std::string> cli) {
    // The constructor is private, which rules out make_shared. A shared owner is required, since
    // stop and the callbacks rely on shared_from_this and weak_from_this.
    return std::shared_ptr<AccountClient>(
        new AccountClient(std::move(dependencies), std::move(node), std::move(cli)));
}

AccountClient::~AccountClient() { release(); }

// The destructor cannot use stop, because shared_from_this throws once the last owner is gone. The
// process therefore gets its signal immediately, without the grace period.
void AccountClient::release() {
    if (reader_) reader_->stop();
    reader_.reset();
    if (deadlineTimer_) main_.cancel(*deadlineTimer_);
    deadlineTimer_.reset();
    if (!process_) return;
    process_->closeOutput();
    process_->closeInput();
    process_->signalGroup(SIGTERM);
    process_.reset();
}

std::optional<pid_t> AccountClient::pid() const {
    if (process_ && process_->running()) return process_->pid();
    return std::nullopt;
}

std::optional<std::string> AccountClient::authorizationURL(std::string_view text,
                                                           std::string_view host) {
    // Anything a strict URL parser refuses is refused here too: spaces, controls, non-ASCII
    // bytes and backslashes, which some parsers read as "/".
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '\\') return std::nullopt;
    }
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme)) return std::nullopt;
    // With the scheme removed, "host:443/oauth/authorize?x=1" splits into "host:443" and the rest,
    // then into "host" and ":443". Stopping at "?" and "#" too ends the authority even when no
    // path follows it.
    const auto [authority, afterAuthority] = cut(text.substr(scheme.size()), "/?#");
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    auto [hostText, port] = cut(authority, ":");
    if (hostText != host) return std::nullopt;
    // The port is compared as text, so a lone ":" and ":0443" are refused.
    if (!port.empty() && port != ":443") return std::nullopt;
    // Only the path is compared; a query or fragment is returned unexamined with the address.
    const auto [path, rest] = cut(afterAuthority, "?#");
    if (path != "/oauth/authorize" && path != "/api/accounts/authorize") return std::nullopt;
    return std::string(text);
}

// A process that has exited but is still held makes this fail until the reader reports the end and
// stop clears it. A second process thus never starts beside the remains of the first.
std::expected<void, std::string> AccountClient::start() {
    if (process_) {
        if (process_->running()) return {};
        return std::unexpected(std::string(kAccountServiceReconnectingText));
    }
    const auto& environment = deps_.environment;
    const auto& engines = deps_.engines;
    const auto node = engines.resolveNode(nodeOverride_, environment);
    const auto cli = engines.resolveCLI(cliOverride_, environment);
    const auto engine = engines.resolveExecutable(cliOverride_, environment);

    SpawnRequest spawn;
    const std::string flag(kAccountModeFlag);
    // The order decides which program runs. An executable node override wins, and then a missing
    // script is an error with no fallback; an override that is not executable is passed over. Next
    // come a direct engine binary, the resolved node with the script, and last any executable
    // engine.
    if (nodeOverride_ && isExecutableFile(*nodeOverride_)) {
        if (!fileExists(cli)) return std::unexpected(std::string(kAccountServiceMissingText));
        spawn.program = *nodeOverride_;
        spawn.arguments = {cli, flag};
    } else if (engine.isDirectBinary && isExecutableFile(engine.url)) {
        spawn.program = engine.url;
        spawn.arguments = {flag};
    } else if (isExecutableFile(node) && fileExists(cli)) {
        spawn.program = node;
        spawn.arguments = {cli, flag};
    } else if (isExecutableFile(engine.url)) {
        spawn.program = engine.url;
        spawn.arguments = {flag};
    } else {
        return std::unexpected(std::string(kAccountServiceMissingText));
    }
    spawn.folder = homeFolder(environment);
    spawn.environment = environment;
    // Both settings ask for plain output, since colour codes would corrupt the JSON lines.
    spawn.environment["NO_COLOR"] = "1";
    spawn.environment["TERM"] = "dumb";

    // Both start and stop raise this number. If a process started as 1, stop makes it 2 and the
    // next start 3, so a frame still queued from the first no longer matches.
    const auto generation = ++generation_;
    std::weak_ptr<AccountClient> weak = weak_from_this();
    reader_ = ControlFrameReader::create(
        main_,
        [weak, generation](std::vector<Json> frames) {
            if (auto self = weak.lock()) self->receive(generation, std::move(frames));
        },
        [weak, generation](std::string) {
            // The reader's own text names the workspace engine; this link has its own.
            auto self = weak.lock();
            if (self && self->generation_ == generation) {
                self->stop(std::string(kAccountServiceDisconnectedText));
            }
        });

    ChildProcess::Handlers handlers;
    handlers.output = childOutputToReader(reader_);
    // The account process's diagnostics are discarded: they may hold account details.
    handlers.diagnostic = [](std::string_view) {};
    auto spawned = ChildProcess::spawn(spawn, std::move(handlers));
    if (!spawned) {
        // The new request is not filed yet, so stop does not complete it; its error travels
        // through the return value. Stopping here discards the reader that was just created.
        stop(spawned.error());
        return std::unexpected(spawned.error());
    }
    process_ = std::move(*spawned);
    // Can only be set once the process exists. The weak pointer keeps the reader from holding the
    // process alive after stop.
    reader_->setResume([weakProcess = std::weak_ptr<ChildProcess>(process_)] {
        if (auto process = weakProcess.lock()) process->resumeOutput();
    });
    return {};
}

void AccountClient::request(const std::string& method, Json params, AccountCompletion done) {
    const auto id = makeUuid();
    // The count is taken before the new request is added, so an ordinary request still passes with
    // 13 pending and is refused at 14. The higher limit lets a cancel through when other requests
    // are turned away.
    const auto limit = method == "cancel" ? kCancelBusyLimit : kBusyLimit;
    if (callbacks_.size() > limit) {
        done(std::unexpected(std::string(kAccountServiceBusyText)));
        return;
    }
    if (auto started = start(); !started) {
        done(std::unexpected(started.error()));
        return;
    }
    // The frame's own keys win over parameters of the same name.
    Json frame = params.is_object() ? std::move(params) : Json::object();
    frame["v"] = 1;
    frame["id"] = id;
    frame["method"] = method;
    auto text = compactJson(frame);
    if (!text) {
        done(std::unexpected(std::string(kAccountEncodeFailedText)));
        return;
    }
    // The newline ends the frame. Line breaks inside strings are escaped by JSON, so one frame is
    // always one line.
    text->push_back('\n');
    // Filed before the write, so that a reply or a write failure finds the completion.
    callbacks_[id] = std::move(done);
    deadlines_[id] = main_.now() + (method == "signIn" ? kSignInDeadline : kRequestDeadline);
    scheduleDeadline();
    std::weak_ptr<AccountClient> weak = weak_from_this();
    // The outcome may arrive off the main queue, so it is only posted there, with the generation
    // of this moment. A successful write needs no action: the reply or the deadline settles the
    // request.
    process_->write(std::move(*text),
                    [weak, id, generation = generation_, main = main_.poster()](bool written) {
                        if (written) return;
                        main.post([weak, id, generation] {
                            if (auto self = weak.lock()) self->writeFailed(generation, id);
                        });
                    });
}

void AccountClient::writeFailed(std::uint64_t generation, const std::string& id) {
    if (generation != generation_) return;
    auto self = shared_from_this(); // a completion may release the client
    const std::string message(kAccountWriteFailedText);
    auto found = callbacks_.find(id);
    // The reply may have come before the failure was posted. The link is stopped all the same,
    // since it can no longer send.
    if (found == callbacks_.end()) {
        stop(message);
        return;
    }
    auto done = std::move(found->second);
    // Taken out before stop, which would otherwise complete this request as well.
    callbacks_.erase(found);
    deadlines_.erase(id);
    stop(message);
    done(std::unexpected(message));
}

void AccountClient::receive(std::uint64_t generation, std::vector<Json> frames) {
    auto self = shared_from_this(); // a completion may release the client
    for (const auto& frame : frames) {
        // Checked for each frame because a completion or onBrowser may stop the link midway; the
        // rest of the batch is then dropped.
        if (generation != generation_) return;
        const auto* event = jsonText(frame, "event");
        const auto* url = jsonText(frame, "url");
        if (event != nullptr && *event == "browser" && url != nullptr) {
            auto verified = authorizationURL(*url, deps_.authorityHost);
            if (!verified) {
                // One refused address ends the whole link and fails every pending request, not
                // just the sign-in.
                stop(std::string(kUnsupportedSignInAddressText));
            } else if (onBrowser) {
                onBrowser(*verified);
            }
            continue;
        }
        receiveResponse(frame);
    }
}

void AccountClient::receiveResponse(const Json& frame) {
    const auto* id = jsonText(frame, "id");
    if (id == nullptr) return;
    auto found = callbacks_.find(*id);
    // An id that is unknown or already answered is ignored. Removing the entry before calling the
    // completion makes it run once and lets it send a new request.
    if (found == callbacks_.end()) return;
    auto done = std::move(found->second);
    callbacks_.erase(found);
    deadlines_.erase(*id);
    // The answered request may have held the earliest deadline, so the timer is set again.
    scheduleDeadline();

    // The error may be a plain text or an object with a "message", and it wins over a result. An
    // error in neither form is passed over, and the result decides.
    const auto* error = jsonMember(frame, "error");
    const std::string* errorText = error != nullptr ? jsonText(error) : nullptr;
    if (errorText == nullptr && error != nullptr) errorText = jsonText(*error, "message");
    if (errorText != nullptr) {
        done(std::unexpected(*errorText));
        return;
    }
    const auto* result = jsonMember(frame, "result");
    if (result != nullptr && result->is_object()) {
        done(*result);
        return;
    }
    done(std::unexpected(std::string(kAccountServiceInvalidResponseText)));
}

// Replaces the timer with one for the earliest deadline. With a sign-in due at 180 seconds and
// another request due at 15, it waits for 15, then for 180 once the other is answered.
void AccountClient::scheduleDeadline() {
    if (deadlineTimer_) main_.cancel(*deadlineTimer_);
    deadlineTimer_.reset();
    if (deadlines_.empty()) return;
    const auto earliest = std::ranges::min(deadlines_ | std::views::values);
    std::weak_ptr<AccountClient> weak = weak_from_this();
    deadlineTimer_ = main_.postAt(earliest, [weak] {
        if (auto self = weak.lock()) {
            // This timer has fired, so its id is forgotten before anything tries to cancel it.
            self->deadlineTimer_.reset();
            self->deadlineFired();
        }
    });
}

void AccountClient::deadlineFired() {
    const auto now = main_.now();
    // One late answer ends the whole link: the process is no longer trusted to answer.
    const bool late = std::ranges::any_of(deadlines_ | std::views::values,
                                          [now](const auto& deadline) { return deadline <= now; });
    if (late) {
        stop(std::string(kAccountServiceTimedOutText));
    } else {
        scheduleDeadline();
    }
}

// All state is cleared before the first completion runs, so a completion may call request at once
// and get a new process.
void AccountClient::stop(const std::string& message) {
    auto self = shared_from_this(); // a completion may release the client
    if (deadlineTimer_) main_.cancel(*deadlineTimer_);
    deadlineTimer_.reset();
    deadlines_.clear();
    ++generation_;
    // A moved-from map has no guaranteed content, hence the explicit clear that follows.
    auto pending = std::move(callbacks_);
    callbacks_.clear();
    if (reader_) reader_->stop();
    reader_.reset();
    if (process_) {
        process_->closeOutput();
        process_->closeInput(); // the engine sees the end of its input and exits
        // The timer takes over ownership and keeps the process object alive through the grace
        // period. A process that has exited by then gets no signal.
        main_.postAt(main_.now() + kExitGrace, [process = std::move(process_)] {
            if (process->running()) process->signalGroup(SIGTERM);
        });
        process_.reset();
    }
    for (auto& [id, done] : pending) done(std::unexpected(message));
}

} // namespace vaveviv::core
