#include "VavevivCodeCore/ondevice/LoopbackHttpServer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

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
    if (value > LoopbackHttpServer::kRequestLimit) return std::nullopt;
    return value;
}

// The request line and headers of a complete header block, with the declared body length;
// nothing when the block is one the server never answers.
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

} // namespace

// ---------------------------------------------------------------------------------------------
// Requests

std::optional<HTTPRequest> parseHTTPRequest(std::string_view bytes) {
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
    if (total_ > LoopbackHttpServer::kRequestLimit) return Step::tooLarge;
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
            return buffer_.size() > LoopbackHttpServer::kHeaderLimit ? Step::tooLarge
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

std::string_view httpReasonPhrase(int status) {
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

std::string httpJsonResponse(int status, const Json& body) {
    const std::string text = compactJson(body).value_or("{}");
    std::string reply = "HTTP/1.1 " + std::to_string(status) + " " +
                        std::string(httpReasonPhrase(status)) +
                        "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                        std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n";
    return reply + text;
}

// ---------------------------------------------------------------------------------------------
// The listener

namespace {

using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

class Connection;

} // namespace

struct LoopbackHttpServer::Impl {
    Options options;

    std::mutex startMutex; // serialises start and stop
    mutable std::mutex lock;
    std::size_t open = 0;
    std::size_t placed = 0;
    bool started = false;
    bool stopped = false;
    // In accept order, so the first waiting one is the oldest.
    std::list<std::weak_ptr<Connection>> connections;

    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::acceptor acceptor{io};
    std::vector<std::thread> ioThreads;

    explicit Impl(Options given) : options(std::move(given)) {}
    ~Impl();

    void accept();
};

namespace {

// Where a connection stands with the places; changed only under the server's lock.
enum class Place {
    waiting, // its head is not complete and authorised yet
    placed, // it holds one of the places
    refused, // refused (401, 413) and closing: it waits among the others, first to go
    closed,
};

class Connection final : public CompletionConnection,
                         public std::enable_shared_from_this<Connection> {
public:
    Connection(LoopbackHttpServer::Impl& impl, tcp::socket socket)
        : impl_(impl), strand_(asio::make_strand(impl.io)), socket_(std::move(socket)),
          deadline_(strand_), readDeadline_(impl.options.readDeadline),
          reader_(impl.options.authorized) {}

    ~Connection() override {
        std::lock_guard lock(impl_.lock);
        --impl_.open;
        if (place_ == Place::placed) --impl_.placed;
    }

    void start() {
        asio::post(strand_, [self = shared_from_this()] {
            self->accepted_ = std::chrono::steady_clock::now();
            // The head's deadline first (the read deadline when that is shorter); an
            // authorised head moves it on to the read deadline.
            self->closeUnlessDispatchedAt(
                self->accepted_ +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                    std::min(self->impl_.options.headDeadline, self->readDeadline_)));
            self->read();
        });
    }

    // Replaces the pending deadline, if any.
    void closeUnlessDispatchedAt(std::chrono::steady_clock::time_point when) {
        deadline_.expires_at(when);
        deadline_.async_wait([self = shared_from_this()](const asio::error_code& error) {
            if (!error && !self->dispatched_) self->close();
        });
    }

    // Under the server's lock.
    Place place() const { return place_; }
    void setPlace(Place place) { place_ = place; }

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
            if (lingering_ && drained_ > LoopbackHttpServer::kRequestLimit) return close();
            read();
            return;
        }
        if (error && error != asio::error::eof) return close();
        const auto step = reader_.feed(std::string_view(piece_.data(), got));
        if (reader_.authorized() && !placeTaken_) {
            // No place left (or made way for a newer connection): closed without a reply.
            if (!takePlace()) return close();
            placeTaken_ = true;
            closeUnlessDispatchedAt(accepted_ + std::chrono::duration_cast<
                                                    std::chrono::steady_clock::duration>(
                                                    readDeadline_));
        }
        switch (step) {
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

    void reply(std::string bytes) {
        dispatched_ = true;
        deadline_.cancel();
        outbox_.push_back(std::move(bytes));
        finalQueued_ = true;
        if (!writing_) flush();
    }

    void tooLarge() {
        refused();
        reply(impl_.options.tooLargeReply);
    }
    void unauthorized() {
        refused();
        reply(impl_.options.unauthorizedReply);
    }

    bool takePlace() {
        std::lock_guard guard(impl_.lock);
        if (place_ != Place::waiting || impl_.placed >= impl_.options.maxConnections) return false;
        place_ = Place::placed;
        ++impl_.placed;
        return true;
    }

    // A refused connection gives its place back at once: only the refusal is still sent, and
    // it waits among the connections that may be made to go.
    void refused() {
        std::lock_guard guard(impl_.lock);
        if (place_ == Place::placed) --impl_.placed;
        if (place_ != Place::closed) place_ = Place::refused;
    }

    void leavePlace() {
        std::lock_guard guard(impl_.lock);
        if (place_ == Place::placed) --impl_.placed;
        place_ = Place::closed;
    }

    void dispatch() {
        auto answer = impl_.options.route(reader_.request());
        if (!answer.takeOver) return reply(std::move(answer.reply));
        dispatched_ = true;
        deadline_.cancel();
        read();
        answer.takeOver(reader_.request(), shared_from_this());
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
        leavePlace();
        stop_.request_stop();
        deadline_.cancel();
        asio::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        outbox_.clear();
    }

    LoopbackHttpServer::Impl& impl_;
    Strand strand_;
    tcp::socket socket_;
    asio::steady_timer deadline_;
    MonotonicClock::Duration readDeadline_;
    std::chrono::steady_clock::time_point accepted_;
    Place place_ = Place::waiting; // under the server's lock
    bool placeTaken_ = false;
    std::array<char, LoopbackHttpServer::kReadPiece> piece_{};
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

LoopbackHttpServer::Impl::~Impl() = default;

void LoopbackHttpServer::Impl::accept() {
    acceptor.async_accept([this](const asio::error_code& error, tcp::socket socket) {
        if (error) {
            if (error == asio::error::operation_aborted || !acceptor.is_open()) return;
            accept();
            return;
        }
        std::shared_ptr<Connection> connection;
        // Taken under the lock, released after it: the last owner's destructor takes the lock.
        std::vector<std::shared_ptr<Connection>> held;
        std::shared_ptr<Connection> leaving;
        {
            std::lock_guard guard(lock);
            if (!stopped) {
                std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
                std::size_t waiting = 0;
                std::shared_ptr<Connection> oldestWaiting, oldestRefused;
                for (const auto& weak : connections) {
                    auto other = weak.lock();
                    if (!other) continue;
                    const auto place = other->place();
                    if (place == Place::waiting || place == Place::refused) {
                        ++waiting;
                        auto& oldest = place == Place::refused ? oldestRefused : oldestWaiting;
                        if (!oldest) oldest = other;
                    }
                    held.push_back(std::move(other));
                }
                if (waiting >= options.maxWaiting) {
                    leaving = oldestRefused ? oldestRefused : oldestWaiting;
                    if (leaving) leaving->setPlace(Place::closed);
                }
                ++open;
                connection = std::make_shared<Connection>(*this, std::move(socket));
                connections.push_back(connection);
            }
        }
        if (leaving) leaving->cancel();
        if (connection) {
            connection->start();
        } else {
            asio::error_code ignored;
            socket.close(ignored);
        }
        accept();
    });
}

LoopbackHttpServer::LoopbackHttpServer(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

LoopbackHttpServer::~LoopbackHttpServer() {
    stopAccepting();
    join();
}

std::optional<std::uint16_t> LoopbackHttpServer::start() {
    std::lock_guard start(impl_->startMutex);
    {
        std::lock_guard guard(impl_->lock);
        if (impl_->stopped || impl_->started) return std::nullopt;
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
    impl_->started = true;
    return port;
}

void LoopbackHttpServer::stopAccepting() {
    std::lock_guard start(impl_->startMutex);
    std::list<std::weak_ptr<Connection>> connections;
    {
        std::lock_guard guard(impl_->lock);
        if (impl_->stopped) return;
        impl_->stopped = true;
        connections = impl_->connections;
    }
    asio::post(impl_->io, [impl = impl_.get()] {
        asio::error_code ignored;
        impl->acceptor.close(ignored);
    });
    for (auto& weak : connections)
        if (auto connection = weak.lock()) connection->cancel();
}

void LoopbackHttpServer::join() {
    std::lock_guard start(impl_->startMutex);
    impl_->work.reset();
    impl_->io.stop();
    for (auto& thread : impl_->ioThreads) thread.join();
    impl_->ioThreads.clear();
}

std::size_t LoopbackHttpServer::openConnections() const {
    std::lock_guard guard(impl_->lock);
    return impl_->open;
}

std::size_t LoopbackHttpServer::placedConnections() const {
    std::lock_guard guard(impl_->lock);
    return impl_->placed;
}

} // namespace vaveviv::core
