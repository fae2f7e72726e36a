// The loopback service's listener, request reader, authorisation and routing, and what it says
// about the machine: availability, the model list and the engine workers' environment.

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
#include <charconv>
#include <deque>
#include <fstream>
#include <list>
#include <mutex>
#include <thread>

#include <asio/bind_executor.hpp>
#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";


std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// A decimal integer with an optional sign and digits only, within 0 ... the request limit.
std::optional<std::size_t> contentLength(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto nonZero = text.find_first_not_of('0');
    if (nonZero == std::string_view::npos) return 0;
    text.remove_prefix(nonZero);
    if (negative || text.size() > 7) return std::nullopt;
    std::size_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > OnDevicePlaygroundService::kRequestLimit) return std::nullopt;
    return value;
}

// The request line and headers of a complete header block, with the declared body length;
// nothing when the block is one the service never answers.
struct Head {
    HTTPRequest request;
    std::size_t bodyLength = 0;
};

std::optional<Head> parseHead(std::string_view block) {
    if (!isValidUtf8(block)) return std::nullopt;
    std::vector<std::string_view> lines;
    for (std::size_t at = 0;;) {
        const auto next = block.find("\r\n", at);
        lines.push_back(block.substr(at, next == std::string_view::npos ? next : next - at));
        if (next == std::string_view::npos) break;
        at = next + 2;
    }
    std::vector<std::string_view> words;
    std::string_view first = lines.front();
    for (std::size_t at = 0; at < first.size() && words.size() < 3;) {
        if (first[at] == ' ') {
            ++at;
            continue;
        }
        auto end = words.size() == 2 ? first.size() : first.find(' ', at);
        if (end == std::string_view::npos) end = first.size();
        words.push_back(first.substr(at, end - at));
        at = end;
    }
    if (words.size() < 2) return std::nullopt;
    Head head;
    head.request.method = asciiUpper(words[0]);
    head.request.path = std::string(words[1]);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].find(':');
        if (colon == std::string_view::npos) continue;
        head.request.headers[asciiLower(trimSpacesAndTabs(lines[i].substr(0, colon)))] =
            std::string(trimSpacesAndTabs(lines[i].substr(colon + 1)));
    }
    const auto length = head.request.headers.find("content-length");
    const auto parsed = contentLength(length == head.request.headers.end() ? "0" : length->second);
    if (!parsed) return std::nullopt;
    head.bodyLength = *parsed;
    return head;
}

std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0F]);
    }
    return out;
}

std::string osReleaseName() {
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        std::string value = line.substr(12);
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
    const bool named = ::uname(&names) == 0;
    facts.arch = named ? names.machine : "";
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        facts.memoryBytes =
            static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
    facts.system = osReleaseName();
    if (facts.system.empty() && named)
        facts.system = std::string(names.sysname) + " " + names.release;
    return facts;
}

bool systemRandomBytes(std::span<std::uint8_t> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Availability, model list and worker environment

std::string OnDevicePlaygroundService::localTextModelStatus() const {
    if (!platform_.platformSupported) return "requires-macos-26";
    if (!platform_.model) return "unavailable";
    switch (platform_.model->availability().state) {
    case ModelAvailabilityState::ready: return "ready";
    case ModelAvailabilityState::deviceNotEligible: return "device-not-eligible";
    case ModelAvailabilityState::notEnabled: return "enable-apple-intelligence";
    case ModelAvailabilityState::notReady: return "model-downloading-or-not-ready";
    case ModelAvailabilityState::unavailable: break;
    }
    return "unavailable";
}

bool OnDevicePlaygroundService::localImageModelReady() const { return platform_.images != nullptr; }

std::int64_t OnDevicePlaygroundService::deviceMemoryGB(std::uint64_t memoryBytes) {
    constexpr std::uint64_t kGiB = 1073741824;
    return static_cast<std::int64_t>((memoryBytes + kGiB / 2) / kGiB);
}

std::string OnDevicePlaygroundService::statusSummary() const {
    const auto facts = platform_.facts();
    const std::string arch = facts.arch.empty() ? "arm64" : facts.arch;
    const auto gb = std::to_string(deviceMemoryGB(facts.memoryBytes));
    const bool image = localImageModelReady();
    const auto status = localTextModelStatus();
    if (status == "ready")
        return "Apple Intelligence ready on this computer (" + arch + ", " + gb + " GB RAM)" +
               (image ? " \u00B7 Image Playground ready" : "") + ".";
    if (status == "enable-apple-intelligence")
        return "Apple Intelligence is turned off. Enable Apple Intelligence in On-Device Model "
               "Settings to run on-device models.";
    if (status == "model-downloading-or-not-ready")
        return "Apple on-device model is downloading or preparing in On-Device Model Settings (" +
               arch + ", " + gb + " GB RAM).";
    if (status == "device-not-eligible")
        return "This computer (" + arch +
               ") is not eligible for Apple Intelligence on-device FoundationModels.";
    if (status == "requires-macos-26")
        return "Apple on-device FoundationModels requires macOS 26 or newer.";
    return "Apple on-device FoundationModels is currently unavailable on this computer.";
}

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

std::optional<HTTPRequest> OnDevicePlaygroundService::parseHTTPRequest(std::string_view bytes) {
    const auto end = bytes.find(kHeaderEnd);
    if (end == std::string_view::npos) return std::nullopt;
    auto head = parseHead(bytes.substr(0, end));
    if (!head) return std::nullopt;
    const auto body = bytes.substr(end + kHeaderEnd.size());
    if (body.size() < head->bodyLength) return std::nullopt;
    head->request.body = std::string(body.substr(0, head->bodyLength));
    return std::move(head->request);
}

HTTPRequestReader::HTTPRequestReader(Authorizer authorized) : authorized_(std::move(authorized)) {}

HTTPRequestReader::Step HTTPRequestReader::feed(std::string_view piece) {
    total_ += piece.size();
    if (total_ > OnDevicePlaygroundService::kRequestLimit) return Step::tooLarge;
    if (headValid_) {
        // Body bytes go straight to the request: each byte is copied once.
        request_.body.append(piece);
        return finishBody();
    }
    buffer_.append(piece);
    if (!headerEnd_) {
        const auto at = buffer_.find(kHeaderEnd, scanFrom_);
        if (at == std::string::npos) {
            scanFrom_ = buffer_.size() < kHeaderEnd.size() ? 0 : buffer_.size() - 3;
            return buffer_.size() > OnDevicePlaygroundService::kHeaderLimit ? Step::tooLarge
                                                                            : Step::needMore;
        }
        headerEnd_ = at;
    }
    if (headChecked_) return Step::needMore; // a header block that is never answered
    headChecked_ = true;
    auto head = parseHead(std::string_view(buffer_).substr(0, *headerEnd_));
    if (!head) return Step::needMore; // read on until the end or the size limit
    if (!authorized_(head->request.headers)) return Step::unauthorized;
    headValid_ = true;
    bodyLength_ = head->bodyLength;
    request_ = std::move(head->request);
    const auto expect = request_.headers.find("expect");
    continuePending_ =
        expect != request_.headers.end() && asciiLower(expect->second) == "100-continue";
    request_.body.reserve(bodyLength_);
    request_.body.assign(buffer_, *headerEnd_ + kHeaderEnd.size());
    buffer_ = std::string();
    return finishBody();
}

HTTPRequestReader::Step HTTPRequestReader::finishBody() {
    if (request_.body.size() < bodyLength_) return Step::needMore;
    request_.body.resize(bodyLength_); // bytes after the body are ignored
    continuePending_ = false;
    return Step::complete;
}

bool HTTPRequestReader::takeContinue() {
    if (!continuePending_ || continueSent_) return false;
    continueSent_ = true;
    return true;
}

bool OnDevicePlaygroundService::isAuthorized(
    const std::map<std::string, std::string>& headers) const {
    if (!token_) return false;
    const auto found = headers.find("authorization");
    if (found == headers.end()) return false;
    const std::string expected = "Bearer " + *token_;
    const std::string& given = found->second;
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference = static_cast<unsigned char>(difference | (given[i] ^ expected[i]));
    return difference == 0;
}

std::string_view OnDevicePlaygroundService::reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Internal Server Error";
    }
}

std::string OnDevicePlaygroundService::jsonResponse(int status, const Json& body) {
    const std::string text = compactJson(body).value_or("{}");
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " +
                        std::string(reasonPhrase(status)) +
                        "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                        std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
    return reply + text;
}

std::string OnDevicePlaygroundService::routePath(const std::string& path) {
    const auto mark = path.find('?');
    if (mark == std::string::npos) return path;
    if (mark > 0) return path.substr(0, mark);
    // A path that starts with the query mark keeps its first piece that is not empty.
    const auto rest = path.substr(1);
    return rest.empty() ? path : rest.substr(0, rest.find('?'));
}

// ---------------------------------------------------------------------------------------------
// The listener

namespace {

using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

class Connection;

} // namespace

struct OnDevicePlaygroundService::Impl {
    OnDevicePlaygroundService& service;

    std::mutex startMutex; // serialises start and stop
    mutable std::mutex lock;
    std::uint16_t port = 0;
    int activeInferences = 0;
    std::size_t open = 0;
    bool stopped = false;
    std::list<std::weak_ptr<Connection>> connections;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Worker> workers;
    std::optional<std::string> pictures;
    bool picturesChosen = false;

    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::acceptor acceptor{io};
    std::vector<std::thread> ioThreads;

    explicit Impl(OnDevicePlaygroundService& owner) : service(owner) {}
    ~Impl();

    void accept();
    // Starts a request thread; `lock` must be held.
    void spawn(std::function<void()> job);
};

namespace {

class Connection final : public CompletionConnection,
                         public std::enable_shared_from_this<Connection> {
public:
    Connection(OnDevicePlaygroundService::Impl& impl, OnDevicePlaygroundService& service,
               tcp::socket socket, MonotonicClock::Duration readDeadline)
        : impl_(impl), service_(service), strand_(asio::make_strand(impl.io)),
          socket_(std::move(socket)), deadline_(strand_), readDeadline_(readDeadline),
          reader_([&service](const auto& headers) { return service.isAuthorized(headers); }) {}

    ~Connection() override {
        std::lock_guard lock(impl_.lock);
        --impl_.open;
    }

    void start() {
        asio::post(strand_, [self = shared_from_this()] {
            self->deadline_.expires_after(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    self->readDeadline_));
            self->deadline_.async_wait([self](const asio::error_code& error) {
                if (!error && !self->dispatched_) self->close();
            });
            self->read();
        });
    }

    void write(std::string bytes, bool final) override {
        asio::post(strand_, [self = shared_from_this(), bytes = std::move(bytes), final]() mutable {
            if (self->closed_ || self->finalQueued_) return;
            self->outbox_.push_back(std::move(bytes));
            self->finalQueued_ = final;
            if (!self->writing_) self->flush();
        });
    }

    void cancel() override {
        stop_.request_stop();
        asio::post(strand_, [self = shared_from_this()] { self->close(); });
    }

    std::stop_token stopToken() const override { return stop_.get_token(); }

private:
    void read() {
        readPending_ = true;
        socket_.async_read_some(
            asio::buffer(piece_),
            asio::bind_executor(strand_, [self = shared_from_this()](const asio::error_code& error,
                                                                     std::size_t got) {
                self->received(error, got);
            }));
    }

    void received(const asio::error_code& error, std::size_t got) {
        readPending_ = false;
        if (closed_) return;
        if (dispatched_) {
            // After dispatch the read only watches for the client going away; after the reply
            // it drains what the client still sends, so that closing does not reset the
            // connection before the client has read the reply.
            if (error) {
                stop_.request_stop();
                if (!writing_ && outbox_.empty()) close();
                return;
            }
            drained_ += got;
            if (lingering_ && drained_ > OnDevicePlaygroundService::kRequestLimit) return close();
            read();
            return;
        }
        if (error && error != asio::error::eof) return close();
        switch (reader_.feed(std::string_view(piece_.data(), got))) {
        case HTTPRequestReader::Step::tooLarge: return tooLarge();
        case HTTPRequestReader::Step::unauthorized: return unauthorized();
        case HTTPRequestReader::Step::complete: return dispatch();
        case HTTPRequestReader::Step::needMore: break;
        }
        if (reader_.takeContinue()) {
            outbox_.emplace_back(kContinue);
            if (!writing_) flush();
        }
        if (error) return close(); // the peer finished before a complete request
        read();
    }

    void reply(int status, const Json& body) {
        dispatched_ = true;
        deadline_.cancel();
        outbox_.push_back(OnDevicePlaygroundService::jsonResponse(status, body));
        finalQueued_ = true;
        if (!writing_) flush();
    }

    void tooLarge() { reply(413, errorBody("Payload too large", "payload_too_large")); }
    void unauthorized() {
        reply(401, errorBody("Unauthorized local model request", "unauthorized"));
    }

    void dispatch() {
        const HTTPRequest& request = reader_.request();
        const auto path = OnDevicePlaygroundService::routePath(request.path);
        if (request.method == "GET" && (path == "/v1/status" || path == "/status"))
            return reply(200, service_.statusBody());
        if (request.method == "GET" && (path == "/v1/models" || path == "/models"))
            return reply(200, service_.modelListBody());
        if (request.method == "POST" &&
            (path == "/v1/chat/completions" || path == "/chat/completions")) {
            dispatched_ = true;
            deadline_.cancel();
            read();
            service_.handleChatCompletions(request, shared_from_this());
            return;
        }
        reply(404, errorBody("Not found: " + path, "not_found"));
    }

    void flush() {
        if (outbox_.empty()) {
            if (finalQueued_) linger();
            return;
        }
        writing_ = true;
        auto bytes = std::make_shared<std::string>(std::move(outbox_.front()));
        outbox_.pop_front();
        asio::async_write(
            socket_, asio::buffer(*bytes),
            asio::bind_executor(strand_, [self = shared_from_this(),
                                          bytes](const asio::error_code& error, std::size_t) {
                self->writing_ = false;
                if (error) {
                    self->stop_.request_stop();
                    self->close();
                    return;
                }
                self->flush();
            }));
    }

    // The reply is out: the sending side is closed at once, and the connection once the
    // client closes its side or after a short grace.
    void linger() {
        if (lingering_ || closed_) return;
        lingering_ = true;
        dispatched_ = true;
        asio::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        deadline_.expires_after(std::chrono::seconds(2));
        deadline_.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (!error) self->close();
        });
        if (!readPending_) read();
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        stop_.request_stop();
        deadline_.cancel();
        asio::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        outbox_.clear();
    }

    OnDevicePlaygroundService::Impl& impl_;
    OnDevicePlaygroundService& service_;
    Strand strand_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    MonotonicClock::Duration readDeadline_;
    std::array<char, OnDevicePlaygroundService::kReadPiece> piece_{};
    HTTPRequestReader reader_;
    bool dispatched_ = false;
    std::deque<std::string> outbox_;
    bool writing_ = false;
    bool readPending_ = false;
    bool lingering_ = false;
    std::size_t drained_ = 0;
    bool finalQueued_ = false;
    bool closed_ = false;
    std::stop_source stop_;
};

} // namespace

OnDevicePlaygroundService::Impl::~Impl() = default;

void OnDevicePlaygroundService::Impl::accept() {
    acceptor.async_accept([this](const asio::error_code& error, tcp::socket socket) {
        if (error) {
            if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
            accept();
            return;
        }
        std::shared_ptr<Connection> connection;
        {
            std::lock_guard guard(lock);
            if (!stopped && open < service.limits_.maxConnections) {
                ++open;
                connection = std::make_shared<Connection>(*this, service, std::move(socket),
                                                          service.limits_.readDeadline);
                std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
                connections.push_back(connection);
            }
        }
        if (connection) {
            connection->start();
        } else {
            asio::error_code ignored;
            socket.close(ignored);
        }
        accept();
    });
}

void OnDevicePlaygroundService::Impl::spawn(std::function<void()> job) {
    for (auto it = workers.begin(); it != workers.end();) {
        if (it->done->load()) {
            it->thread.join();
            it = workers.erase(it);
        } else {
            ++it;
        }
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers.push_back({std::thread([job = std::move(job), done] {
                           job();
                           done->store(true);
                       }),
                       done});
}

// ---------------------------------------------------------------------------------------------
// Start and stop

namespace {

std::mutex sharedServiceLock;
// Never destroyed: the application stops it at exit, and nothing may outlive a static
// destructor that joins threads.
OnDevicePlaygroundService* sharedService = nullptr;

} // namespace

OnDevicePlaygroundService& OnDevicePlaygroundService::shared() {
    std::lock_guard guard(sharedServiceLock);
    if (sharedService == nullptr) {
        Platform platform;
        platform.environment = processEnvironment();
        sharedService = new OnDevicePlaygroundService(std::move(platform));
    }
    return *sharedService;
}

bool OnDevicePlaygroundService::installShared(Platform platform) {
    std::lock_guard guard(sharedServiceLock);
    if (sharedService != nullptr) return false;
    sharedService = new OnDevicePlaygroundService(std::move(platform));
    return true;
}

OnDevicePlaygroundService::OnDevicePlaygroundService(Platform platform, Limits limits)
    : platform_(std::move(platform)), limits_(limits), impl_(std::make_unique<Impl>(*this)) {
    if (!platform_.clock) platform_.clock = std::make_shared<SteadyClock>();
    if (!platform_.facts) platform_.facts = readDeviceFacts;
    std::array<std::uint8_t, kTokenBytes> bytes{};
    // Without the system's random source there is no token, and so no service: never a
    // predictable one.
    if (platform_.random && platform_.random(bytes)) token_ = hex(bytes);
}

OnDevicePlaygroundService::OnDevicePlaygroundService(Platform platform)
    : OnDevicePlaygroundService(std::move(platform), Limits{}) {}

OnDevicePlaygroundService::~OnDevicePlaygroundService() { stop(); }

std::optional<OnDevicePlaygroundService::Address> OnDevicePlaygroundService::ensureServerStarted() {
    std::lock_guard start(impl_->startMutex);
    if (!token_) return std::nullopt;
    {
        std::lock_guard guard(impl_->lock);
        if (impl_->stopped) return std::nullopt;
        if (impl_->port != 0)
            return Address{"http://127.0.0.1:" + std::to_string(impl_->port) + "/v1", *token_};
    }
    asio::error_code error;
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    impl_->acceptor.open(endpoint.protocol(), error);
    if (!error) impl_->acceptor.bind(endpoint, error);
    if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        asio::error_code ignored;
        impl_->acceptor.close(ignored);
        return std::nullopt;
    }
    const auto port = impl_->acceptor.local_endpoint(error).port();
    if (error || port == 0) return std::nullopt;
    impl_->work.emplace(impl_->io.get_executor());
    impl_->accept();
    for (int i = 0; i < 2; ++i)
        impl_->ioThreads.emplace_back([impl = impl_.get()] { impl->io.run(); });
    std::lock_guard guard(impl_->lock);
    impl_->port = port;
    return Address{"http://127.0.0.1:" + std::to_string(port) + "/v1", *token_};
}

void OnDevicePlaygroundService::stop() {
    std::lock_guard start(impl_->startMutex);
    std::list<std::weak_ptr<Connection>> connections;
    {
        std::lock_guard guard(impl_->lock);
        if (impl_->stopped) return;
        impl_->stopped = true;
        impl_->port = 0;
        connections = impl_->connections;
    }
    asio::post(impl_->io, [impl = impl_.get()] {
        asio::error_code ignored;
        impl->acceptor.close(ignored);
    });
    for (auto& weak : connections)
        if (auto connection = weak.lock()) connection->cancel();
    std::list<Impl::Worker> workers;
    {
        std::lock_guard guard(impl_->lock);
        workers.swap(impl_->workers);
    }
    for (auto& worker : workers) worker.thread.join();
    impl_->work.reset();
    impl_->io.stop();
    for (auto& thread : impl_->ioThreads) thread.join();
    impl_->ioThreads.clear();
}

int OnDevicePlaygroundService::activeInferences() const {
    std::lock_guard guard(impl_->lock);
    return impl_->activeInferences;
}

std::size_t OnDevicePlaygroundService::openConnections() const {
    std::lock_guard guard(impl_->lock);
    return impl_->open;
}

// ---------------------------------------------------------------------------------------------
// Chat-completion intake

namespace {

// Deeper nesting than any chat request needs is refused before the parser sees it.
bool nestedAtMost(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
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
    ~AdmittedConnection() override { release(); }

    void write(std::string bytes, bool final) override {
        if (final) release();
        inner_->write(std::move(bytes), final);
    }
    void cancel() override {
        release();
        inner_->cancel();
    }
    std::stop_token stopToken() const override { return inner_->stopToken(); }
    void release() {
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
    if (nestedAtMost(request.body, kMaxJsonDepth)) body = Json::parse(request.body, nullptr, false);
    if (!body.is_object()) {
        connection->write(
            jsonResponse(400, errorBody("Invalid JSON body", "invalid_request_error")), true);
        return;
    }
    const auto status = localTextModelStatus();
    if (status != "ready") {
        connection->write(jsonResponse(503, errorBody("Apple on-device model is not ready (" +
                                                          status + "). " + statusSummary(),
                                                      status)),
                          true);
        return;
    }
    std::lock_guard guard(impl_->lock);
    if (impl_->stopped) {
        connection->cancel();
        return;
    }
    if (impl_->activeInferences > 1) {
        connection->write(
            jsonResponse(429, errorBody("Apple on-device model is busy. Retry shortly.",
                                        "rate_limit_exceeded")),
            true);
        return;
    }
    ++impl_->activeInferences;
    auto admitted =
        std::make_shared<AdmittedConnection>(std::move(connection), [this] { releaseSlot(); });
    impl_->spawn([this, body = std::move(body), admitted = std::move(admitted)]() mutable {
        runCompletion(std::move(body), admitted);
        admitted->release();
    });
}

// ---------------------------------------------------------------------------------------------
// Pictures

std::optional<std::string> OnDevicePlaygroundService::picturesFolder() {
    std::lock_guard guard(impl_->lock);
    if (impl_->picturesChosen) return impl_->pictures;
    impl_->picturesChosen = true;
    const auto privateFolder = [](const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
               info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
    };
    if (const auto* runtime = nonEmptyVariable(platform_.environment, "XDG_RUNTIME_DIR");
        runtime != nullptr && runtime->starts_with("/") && privateFolder(*runtime)) {
        const auto folder = *runtime + "/vavevivcode";
        ::mkdir(folder.c_str(), 0700);
        if (privateFolder(folder)) return impl_->pictures = folder;
    }
    const auto* temp = nonEmptyVariable(platform_.environment, "TMPDIR");
    std::string pattern =
        (temp != nullptr && temp->starts_with("/") ? *temp : std::string("/tmp")) +
        "/vavevivcode-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return std::nullopt;
    return impl_->pictures = pattern;
}

const MonotonicClock& OnDevicePlaygroundService::clock() const { return *platform_.clock; }

void OnDevicePlaygroundService::releaseSlot() {
    std::lock_guard guard(impl_->lock);
    impl_->activeInferences = std::max(0, impl_->activeInferences - 1);
}

std::string PlaygroundOnDeviceModel::localTextModelStatus() const {
    return OnDevicePlaygroundService::shared().localTextModelStatus();
}

std::string PlaygroundOnDeviceModel::statusSummary() const {
    return OnDevicePlaygroundService::shared().statusSummary();
}

std::function<void()> PlaygroundOnDeviceModel::settingsOpener() const {
    if (!OnDevicePlaygroundService::shared().hasSettingsOpener()) return {};
    return [] { OnDevicePlaygroundService::shared().openAppleIntelligenceSettings(); };
}

} // namespace vaveviv::core
