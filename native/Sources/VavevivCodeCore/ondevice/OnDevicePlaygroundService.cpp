// The loopback service's authorisation and routing, its start and stop, and what it says about
// the machine: availability, the model list and the engine workers' environment. The listener
// itself is a LoopbackHttpServer.

#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceModelStatus.hpp"

#include <sys/random.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <list>
#include <mutex>
#include <thread>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

// Writes two lower-case digits per byte, high half first, so the byte 0xA7 becomes "a7" and the 24
// token bytes become 48 characters.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

// Takes the first PRETTY_NAME line that leaves a non-empty value, with one matching pair of quotes
// removed: PRETTY_NAME="Example 1" gives Example 1. A file that cannot be opened yields no lines,
// so the result is empty and the caller falls back to uname.
std::string osReleaseName() {
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string value = line.substr(12);
        // The size test matters for a value that is a single quote character: its front equals its
        // back, and size() - 2 would wrap around.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    return {};
}

std::string statusTag(const std::string& status) {
    return status == "ready" ? "on-device, ready" : "on-device, " + status;
}

} // namespace

DeviceFacts readDeviceFacts() {
    DeviceFacts facts;
    struct utsname names {};
    // Kept because both uses of `names` depend on it: after a failed uname the structure holds
    // only zeros, and the fallback below would produce a lone space instead of an empty name.
    const bool named = ::uname(&names) == 0;
    facts.arch = named ? names.machine : "";
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // sysconf reports failure as -1, in which case memoryBytes stays 0. Both factors are widened
    // to unsigned 64 bits before the multiplication; 4194304 pages of 4096 bytes give 17179869184.
    if (pages > 0 && pageSize > 0)
        facts.memoryBytes =
            static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    facts.system = osReleaseName();
    if (facts.system.empty() && named)
        facts.system = std::string(names.sysname) + " " + names.release;
    return facts;
}

// getrandom may deliver fewer bytes than asked for, so the loop continues from `filled` until the
// span is full. On false the front of the span may already be overwritten, so the caller must
// discard all of it. An empty span succeeds without a call.
bool systemRandomBytes(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        // A signal that interrupts the call is no failure; the same remainder is requested again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Availability, model list and worker environment

std::string OnDevicePlaygroundService::localTextModelStatus() const {
    // Platform support is tested before the model, so an unsupported system reports that reason
    // even when a model is present. The words returned here are matched literally by
    // statusSummary, onDeviceStatusLabel and the "ready" test in handleChatCompletions, so a
    // changed word must change in all of them.
    if (!platform_.platformSupported) return "requires-macos-26";
    if (!platform_.model) return "unavailable";
    switch (platform_.model->availability().state) {
    case ModelAvailabilityState::ready: return "ready";
    case ModelAvailabilityState::deviceNotEligible: return "device-not-eligible";
    case ModelAvailabilityState::notEnabled: return "enable-apple-intelligence";
    case ModelAvailabilityState::notReady: return "model-downloading-or-not-ready";
    // Leaves the switch for the final return, which also covers a state outside the listed ones.
    case ModelAvailabilityState::unavailable: break;
    }
    return "unavailable";
}

// Only the presence of an image creator counts; the text model's status plays no part.
bool OnDevicePlaygroundService::localImageModelReady() const { return platform_.images != nullptr; }

// Rounds to the nearest GiB by adding half a GiB before the integer division: 16700000000 bytes
// give 16, while 16500000000 give 15. Unreadable memory, reported as 0 bytes, gives 0.
std::int64_t OnDevicePlaygroundService::deviceMemoryGB(std::uint64_t memoryBytes) {
    constexpr std::uint64_t kGiB = 1073741824;
    return static_cast<std::int64_t>((memoryBytes + kGiB / 2) / kGiB);
}

std::string OnDevicePlaygroundService::statusSummary() const {
    const auto facts = platform_.facts();
    // An architecture that could not be read is shown as "arm64"; statusBody and workerEnvironment
    // use the same substitute, so the three stay in agreement.
    const std::string arch = facts.arch.empty() ? "arm64" : facts.arch;
    const auto gb = std::to_string(deviceMemoryGB(facts.memoryBytes));
    const bool image = localImageModelReady();
    const auto status = localTextModelStatus();
    if (status == "ready")
        return "Apple Intelligence ready on this computer (" + arch + ", " + gb + " GB RAM)" +
               (image ? " \u00B7 Image Playground ready" : "") + ".";
    // Here the on-device model is a model file the user chooses: there is no system switch to
    // turn on, and the settings window is where the file is chosen and its load explained.
    if (status == "enable-apple-intelligence")
        return "No on-device model file is chosen. Choose a GGUF model file" +
               std::string(kInOnDeviceSettings) + " to run on-device models.";
    if (status == "model-downloading-or-not-ready")
        return "The on-device model is loading or its file cannot be read (" + arch + ", " + gb +
               " GB RAM). " + std::string(kOnDeviceSettingsShowWhy);
    if (status == "device-not-eligible")
        return "This computer (" + arch +
               ") is not eligible for Apple Intelligence on-device FoundationModels.";
    if (status == "requires-macos-26")
        return "Apple on-device FoundationModels requires macOS 26 or newer.";
    // Reached for "unavailable" and for any word not matched above. UnavailableOnDeviceModel gives
    // the same sentence, so a window reads alike whether the model or the whole service is gone.
    return "Apple on-device FoundationModels is currently unavailable on this computer.";
}

// The same four entries are offered whatever the status is; readiness shows only in the tags and
// in the image entry's text. A client that picks a model while the status is not "ready" gets the
// 503 from handleChatCompletions.
std::vector<ModelDescriptor> OnDevicePlaygroundService::availableModels() const {
    const auto tag = statusTag(localTextModelStatus());
    const auto gb = std::to_string(deviceMemoryGB(platform_.facts().memoryBytes));
    const bool image = localImageModelReady();
    return {
        {"apple-foundation-model",
         "Apple Intelligence (On-Device)",
         "FoundationModels LanguageModelSession \u00B7 " + gb +
             "GB unified memory \u00B7 Private offline inference",
         kContextLength,
         {"recommended", tag}},
        {"apple-playground-coding",
         "Apple Playground Coding",
         "On-device FoundationModels tuned for code synthesis, debugging, and tool execution",
         kContextLength,
         {"coding", tag}},
        {"apple-playground-fast",
         "Apple Playground Fast",
         "Low-latency concise on-device FoundationModels session",
         kContextLength,
         {"fast", tag}},
        {"apple-image-playground", "Apple Image Playground",
         image ? "On-device ImagePlayground ImageCreator & FoundationModels multimodal assistant"
               : "On-device ImagePlayground (requires Apple Intelligence Image Playground "
                 "enabled)",
         kContextLength,
         image ? std::vector<std::string>{"vision", "image-playground", "on-device"}
               : std::vector<std::string>{"image-playground", tag}},
    };
}

// Wraps the descriptors in the list shape OpenAI clients expect, an object with "object" and
// "data", and adds the name, description, context length and tags to each entry.
Json OnDevicePlaygroundService::modelListBody() const {
    Json data = Json::array();
    for (const auto& model : availableModels())
        data.push_back({{"id", model.id},
                        {"object", "model"},
                        {"owned_by", "apple-on-device"},
                        {"name", model.label},
                        {"description", model.detail},
                        {"context_length", model.contextLength},
                        {"tags", model.tags}});
    return {{"object", "list"}, {"data", std::move(data)}};
}

// The "macOS" key carries facts.system whatever the system is, so with the default reader it holds
// the os-release name. An unreadable architecture is replaced here, but memoryBytes is passed on
// as read, including 0.
Json OnDevicePlaygroundService::statusBody() const {
    const auto facts = platform_.facts();
    const auto status = localTextModelStatus();
    return {{"status", status},
            {"textReady", status == "ready"},
            {"imageReady", localImageModelReady()},
            {"arch", facts.arch.empty() ? "arm64" : facts.arch},
            {"memoryBytes", facts.memoryBytes},
            {"macOS", facts.system},
            {"summary", statusSummary()}};
}

// The listener is started first because its address and token go into the result. When it cannot
// start, the device and status variables are still returned and only the URL and token are left
// out, so a caller must be ready for their absence.
Environment OnDevicePlaygroundService::workerEnvironment() {
    const auto address = ensureServerStarted();
    const auto status = localTextModelStatus();
    const auto facts = platform_.facts();
    const std::vector<std::pair<std::string, std::string>> values = {
        {"DEVICE_ARCH", facts.arch.empty() ? "arm64" : facts.arch},
        {"DEVICE_MEMORY_BYTES", std::to_string(facts.memoryBytes)},
        {"DEVICE_MACOS", facts.system},
        {"LOCAL_TEXT_STATUS", status},
        {"LOCAL_TEXT_READY", status == "ready" ? "1" : "0"},
        {"LOCAL_IMAGE_READY", localImageModelReady() ? "1" : "0"},
    };
    Environment environment;
    // Each value is published under both prefixes: DEVICE_ARCH becomes VAVEVIV_DEVICE_ARCH and
    // TAVO_DEVICE_ARCH. The URL and token below exist under the first prefix only.
    for (const auto& [name, value] : values) {
        environment["VAVEVIV_" + name] = value;
        environment["TAVO_" + name] = value;
    }
    if (address) {
        environment["VAVEVIV_LOCAL_MODEL_URL"] = address->baseURL;
        environment["VAVEVIV_LOCAL_MODEL_TOKEN"] = address->token;
    }
    return environment;
}

bool OnDevicePlaygroundService::hasSettingsOpener() const {
    return static_cast<bool>(platform_.settingsOpener);
}

void OnDevicePlaygroundService::openAppleIntelligenceSettings() const {
    if (platform_.settingsOpener) platform_.settingsOpener();
}

// ---------------------------------------------------------------------------------------------
// Requests

bool OnDevicePlaygroundService::isAuthorized(
    const std::map<std::string, std::string>& headers) const {
    // Without a token no request can be authorised, whatever header it brings.
    if (!token_) return false;
    // The key is searched in lower case, so the map must hold header names already lowered.
    const auto found = headers.find("authorization");
    if (found == headers.end()) return false;
    const std::string expected = "Bearer " + *token_;
    const std::string& given = found->second;
    if (given.size() != expected.size()) return false;
    // Differences are collected over the whole length instead of returning at the first mismatch,
    // so the time taken does not tell how many leading characters were right. A single differing
    // bit leaves `difference` non-zero.
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference = static_cast<unsigned char>(difference | (given[i] ^ expected[i]));
    return difference == 0;
}

// "/v1/models?limit=5" becomes "/v1/models", and a path without a query comes back unchanged.
std::string OnDevicePlaygroundService::routePath(const std::string& path) {
    const auto mark = path.find('?');
    if (mark == std::string::npos) return path;
    if (mark > 0) return path.substr(0, mark);
    // A path that starts with the query mark keeps its first piece that is not empty.
    const auto rest = path.substr(1);
    // "?status?x" gives "status", while a lone "?" is returned as it is, so the 404 text still
    // shows what was asked for.
    return rest.empty() ? path : rest.substr(0, rest.find('?'));
}

// An answer has two parts: finished reply bytes, or a handler that takes over the connection and
// writes later. Status and models fill the first, chat completions the second. Method and path
// must both match, so a POST to "/v1/models" ends in the 404 below.
LoopbackHttpServer::Answer OnDevicePlaygroundService::route(const HTTPRequest& request) {
    const auto path = routePath(request.path);
    if (request.method == "GET" && (path == "/v1/status" || path == "/status"))
        return {jsonResponse(200, statusBody()), {}};
    if (request.method == "GET" && (path == "/v1/models" || path == "/models"))
        return {jsonResponse(200, modelListBody()), {}};
    if (request.method == "POST" &&
        (path == "/v1/chat/completions" || path == "/chat/completions")) {
        return {{}, [this](const HTTPRequest& chat, std::shared_ptr<CompletionConnection> connection) {
                    handleChatCompletions(chat, std::move(connection));
                }};
    }
    return {jsonResponse(404, errorBody("Not found: " + path, "not_found")), {}};
}

// ---------------------------------------------------------------------------------------------
// Completion threads

struct OnDevicePlaygroundService::Impl {
    std::mutex startMutex; // serialises start and stop
    // Guards port, activeInferences, stopped, workers, pictures and picturesChosen. Where both
    // mutexes are needed, startMutex is taken first; the reverse order could deadlock against
    // ensureServerStarted or stop.
    mutable std::mutex lock;
    // 0 means the listener is not serving; ensureServerStarted sets it and stop clears it.
    std::uint16_t port = 0;
    int activeInferences = 0;
    bool stopped = false;
    struct Worker {
        std::thread thread;
        // Set by the thread as its last step after the job, so spawn can tell which threads it may
        // join without waiting for a running completion.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> workers;
    std::optional<std::string> pictures;
    bool picturesChosen = false;
    LoopbackHttpServer server;

    explicit Impl(LoopbackHttpServer::Options options) : server(std::move(options)) {}

    // Starts a request thread; `lock` must be held.
    void spawn(std::function<void()> job);
};

void OnDevicePlaygroundService::Impl::spawn(std::function<void()> job) {
    // Finished threads are collected here, when the next one starts, so the list does not grow
    // with the number of requests served. Those left at the end are joined by stop.
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            // The wait is short because the job has already returned, but `lock` is held
            // meanwhile. Whatever the thread still destroys after setting `done` must therefore
            // not take that lock.
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
    // Shared between the list entry and the thread, so the flag stays valid for both whichever of
    // them ends first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back({std::thread([job = std::move(job), done] {
                           job();
                           done->store(true);
                       }),
                       done});
}

// ---------------------------------------------------------------------------------------------
// Start and stop

OnDevicePlaygroundService::OnDevicePlaygroundService(Platform platform, Limits limits)
    : platform_(std::move(platform)), limits_(limits),
      impl_(std::make_unique<Impl>(LoopbackHttpServer::Options{
          [this](const std::map<std::string, std::string>& headers) { return isAuthorized(headers); },
          [this](const HTTPRequest& request) { return route(request); },
          jsonResponse(413, errorBody("Payload too large", "payload_too_large")),
          jsonResponse(401, errorBody("Unauthorized local model request", "unauthorized")),
          limits.maxConnections, limits.readDeadline, limits.maxWaiting,
          limits.headDeadline})) {
    // A caller may pass a Platform whose clock or facts are empty; filling them here lets the
    // other methods use both without a test. The server callbacks above capture `this` but are not
    // needed until ensureServerStarted starts the server, after construction.
    if (!platform_.clock) platform_.clock = std::make_shared<SteadyClock>();
    if (!platform_.facts) platform_.facts = readDeviceFacts;
    std::array<std::uint8_t, kTokenBytes> bytes{};
    // Without the system's random source there is no token, and so no service: never a
    // predictable one.
    if (platform_.random && platform_.random(bytes)) token_ = hex(bytes);
}

OnDevicePlaygroundService::OnDevicePlaygroundService(Platform platform)
    : OnDevicePlaygroundService(std::move(platform), Limits{}) {}

// Threads and server callbacks refer to this object, so they must have ended before its members
// are destroyed.
OnDevicePlaygroundService::~OnDevicePlaygroundService() { stop(); }

std::optional<OnDevicePlaygroundService::Address> OnDevicePlaygroundService::ensureServerStarted() {
    // Held through the whole start, so two callers cannot both open a listener and stop cannot run
    // between the start and the storing of the port. The second caller waits and then gets the
    // address the first one made.
    std::lock_guard start(impl_->startMutex);
    if (!token_) return std::nullopt;
    {
        std::lock_guard guard(impl_->lock);
        if (impl_->stopped) return std::nullopt;
        // Already serving: the same port and token are handed out again, so workers started at
        // different times share one endpoint.
        if (impl_->port != 0)
            return Address{"http://127.0.0.1:" + std::to_string(impl_->port) + "/v1", *token_};
    }
    // Called without `lock`, so activeInferences and finishing completions are not held up while
    // the listener opens. On failure the port stays 0 and a later call tries again.
    const auto port = impl_->server.start();
    if (!port) return std::nullopt;
    std::lock_guard guard(impl_->lock);
    impl_->port = *port;
    return Address{"http://127.0.0.1:" + std::to_string(*port) + "/v1", *token_};
}

void OnDevicePlaygroundService::stop() {
    // A second caller waits here until the first has joined everything, then returns at the
    // `stopped` test. A completion thread must not call this, since it would wait for itself.
    std::lock_guard start(impl_->startMutex);
    {
        std::lock_guard guard(impl_->lock);
        if (impl_->stopped) return;
        // Set under `lock`, which handleChatCompletions holds from its own test of the flag until
        // its thread is in the list. A request is thus either refused or already listed when the
        // list is taken below.
        impl_->stopped = true;
        impl_->port = 0;
    }
    impl_->server.stopAccepting();
    // The list is moved out so that the joins run without `lock`: a finishing completion needs
    // that lock in releaseSlot, and joining it with the lock held would never end.
    std::list<Impl::Worker> workers;
    {
        std::lock_guard guard(impl_->lock);
        workers.swap(impl_->workers);
    }
    for (auto& worker : workers) worker.thread.join();
    // The server is joined last, after no completion thread is left that could still write to one
    // of its connections.
    impl_->server.join();
}

int OnDevicePlaygroundService::activeInferences() const {
    std::lock_guard guard(impl_->lock);
    return impl_->activeInferences;
}

std::size_t OnDevicePlaygroundService::openConnections() const {
    return impl_->server.openConnections();
}

std::size_t OnDevicePlaygroundService::placedConnections() const {
    return impl_->server.placedConnections();
}

// ---------------------------------------------------------------------------------------------
// Chat-completion intake

namespace {

// Deeper nesting than any chat request needs is refused before the parser sees it.
bool nestedAtMost(std::string_view text, std::size_t limit) {
    // Counts open brackets in one pass without recursion: with a limit of 1, "[1]" passes and
    // "[[1]]" is refused at the second bracket. Whether brackets pair up correctly is left to the
    // parser.
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        // Brackets inside a string are text and do not count. The `escaped` flag keeps an escaped
        // quote from ending the string, and a doubled backslash cancels itself, so the quote after
        // it does end it.
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The depth test keeps the unsigned counter from wrapping when a text has more closing
            // brackets than opening ones.
            if (++depth > limit) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

// An admitted request's connection. Its slot goes back exactly once: with the final write or
// the cancellation (which come only after every model call of the request has ended, so a
// client that sends its next request at once finds the slot free), or when the request's
// thread ends.
class AdmittedConnection final : public CompletionConnection {
public:
    AdmittedConnection(std::shared_ptr<CompletionConnection> inner, std::function<void()> release)
        : inner_(std::move(inner)), release_(std::move(release)) {}
    // The last resort for a request that ends without a final write or a cancel; after either of
    // those it does nothing.
    ~AdmittedConnection() override { release(); }

    void write(std::string bytes, bool final) override {
        // The slot is returned before the bytes go out. In the other order a client could read the
        // reply, send its next request and still be counted as busy.
        if (final) release();
        inner_->write(std::move(bytes), final);
    }
    void cancel() override {
        release();
        inner_->cancel();
    }
    std::stop_token stopToken() const override { return inner_->stopToken(); }
    void release() {
        // exchange hands the old value to exactly one caller, so a final write and a cancel from
        // different threads cannot return the slot twice and admit one request too many.
        if (!released_.exchange(true)) release_();
    }

private:
    std::shared_ptr<CompletionConnection> inner_;
    std::function<void()> release_;
    std::atomic<bool> released_ = false;
};

} // namespace

void OnDevicePlaygroundService::handleChatCompletions(
    const HTTPRequest& request, std::shared_ptr<CompletionConnection> connection) {
    Json body;
    // The last argument makes parse return a discarded value instead of throwing. Text nested too
    // deeply is not parsed and leaves `body` null, so one is_object test catches excessive depth,
    // malformed text and valid JSON such as an array.
    if (nestedAtMost(request.body, kMaxJsonDepth)) body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        connection->write(
            jsonResponse(400, errorBody("Invalid JSON body", "invalid_request_error")), true);
        return;
    }
    // Checked before a slot is taken, so a request that cannot be served does not use up capacity.
    // The status word also becomes the error code of the reply.
    const auto status = localTextModelStatus();
    if (status != "ready") {
        connection->write(jsonResponse(503, errorBody("Apple on-device model is not ready (" +
                                                          status + "). " + statusSummary(),
                                                      status)),
                          true);
        return;
    }
    // Held to the end of the function: the stop test, the slot count and the entry in the thread
    // list must be one step, or stop could miss a thread and two requests could take the last
    // slot.
    std::lock_guard guard(impl_->lock);
    if (impl_->stopped) {
        connection->cancel();
        return;
    }
    // With 0 or 1 running the request is admitted and the count becomes 1 or 2; with 2 running it
    // is refused at once and not queued.
    if (impl_->activeInferences > 1) {
        connection->write(
            jsonResponse(429, errorBody("Apple on-device model is busy. Retry shortly.",
                                        "rate_limit_exceeded")),
            true);
        return;
    }
    ++impl_->activeInferences;
    // From here the wrapper owns the duty to return the slot counted above, so it is created
    // directly after the increment.
    auto admitted =
        std::make_shared<AdmittedConnection>(std::move(connection), [this] { releaseSlot(); });
    impl_->spawn([this, body = std::move(body), admitted = std::move(admitted)]() mutable {
        runCompletion(std::move(body), admitted);
        // Needed even though the destructor releases too. The job's captures are destroyed only
        // after `done` is set, when spawn may be joining this thread with `lock` held; a release
        // that late would wait for that lock in releaseSlot and neither side could go on.
        admitted->release();
    });
}

// ---------------------------------------------------------------------------------------------
// Pictures

std::optional<std::string> OnDevicePlaygroundService::picturesFolder() {
    std::lock_guard guard(impl_->lock);
    // The choice is made once per service. A failed attempt is remembered as well, so later calls
    // return nothing without trying again.
    if (impl_->picturesChosen) return impl_->pictures;
    impl_->picturesChosen = true;
    // lstat does not follow a symbolic link, so a link to a directory is refused. The mode must be
    // exactly 0700, with no special bits, and the owner must be the effective user.
    const auto privateFolder = [](const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
               info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
    };
    if (const auto* runtime = nonEmptyVariable(platform_.environment, "XDG_RUNTIME_DIR");
        runtime != nullptr && runtime->starts_with("/") && privateFolder(*runtime)) {
        const auto folder = *runtime + "/vavevivcode";
        ::mkdir(folder.c_str(), 0700);
        // mkdir's result is not examined because the folder may exist from an earlier run; this
        // check decides for a new folder and an old one alike. If it fails, a temporary folder is
        // used instead.
        if (privateFolder(folder)) return impl_->pictures = folder;
    }
    // A TMPDIR that is unset, empty or relative is replaced by /tmp.
    const auto* temp = nonEmptyVariable(platform_.environment, "TMPDIR");
    std::string pattern =
        (temp != nullptr && temp->starts_with("/") ? *temp : std::string("/tmp")) +
        "/vavevivcode-XXXXXX";
    // mkdtemp replaces the six X characters inside `pattern` and creates the folder with mode
    // 0700, so `pattern` holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return impl_->pictures = pattern;
}

const MonotonicClock& OnDevicePlaygroundService::clock() const { return *platform_.clock; }

// Takes `lock` itself, so it must not be reached by a thread that already holds it. The floor of 0
// keeps the count from going negative, which would admit more than two requests.
void OnDevicePlaygroundService::releaseSlot() {
    std::lock_guard guard(impl_->lock);
    impl_->activeInferences = std::max(0, impl_->activeInferences - 1);
}

std::string_view onDeviceStatusLabel(std::string_view status) {
    static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
        {"ready", "Ready"},
        {"enable-apple-intelligence", "No model file chosen"},
        {"model-downloading-or-not-ready", "Loading, or the file cannot be read"},
        {"device-not-eligible", "Not eligible on this computer"},
        {"requires-macos-26", "Not supported on this system"},
        {"unavailable", "Unavailable"},
    };
    // Words are compared exactly, including case. The returned view points at a string literal and
    // stays valid for the whole run.
    for (const auto& [word, label] : kLabels)
        if (word == status) return label;
    return "Unavailable";
}

PlaygroundOnDeviceModel::PlaygroundOnDeviceModel(std::weak_ptr<OnDevicePlaygroundService> service)
    : service_(std::move(service)) {}

std::string PlaygroundOnDeviceModel::localTextModelStatus() const {
    // The locked pointer keeps the service alive for the length of the call, even if its owner
    // lets go of it meanwhile.
    const auto service = service_.lock();
    return service ? service->localTextModelStatus() : UnavailableOnDeviceModel().localTextModelStatus();
}

std::string PlaygroundOnDeviceModel::statusSummary() const {
    const auto service = service_.lock();
    return service ? service->statusSummary() : UnavailableOnDeviceModel().statusSummary();
}

std::function<void()> PlaygroundOnDeviceModel::settingsOpener() const {
    const auto service = service_.lock();
    // An empty function tells the window that there is no way to the settings, both when the
    // service is gone and when it has no opener.
    if (!service || !service->hasSettingsOpener()) return {};
    // The callback holds only a weak reference, so a window that keeps it does not prolong the
    // service's life; called after the service has gone, it does nothing.
    return [weak = service_] {
        if (const auto current = weak.lock()) current->openAppleIntelligenceSettings();
    };
}

} // namespace vaveviv::core
