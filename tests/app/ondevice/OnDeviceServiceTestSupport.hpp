/*
 * Drives the model service over real loopback sockets while its model, agent client and clock are
 * scripted doubles. A test first adjusts the platform, limits and scripts, then calls start, which
 * fills in the address, token and port that the request helpers depend on. Each helper request
 * opens its own connection and reads until the service closes it. The raw bytes are then split
 * into status, head and body, and an event stream's body can be cut further into its JSON
 * payloads.
 */
#pragma once
// A running loopback model service over scripted doubles, and a raw TCP client that sends
// exact bytes and reads the reply until the service closes the connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/foundation/Regex.hpp"
#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"
#include "ondevice/OnDeviceTestSupport.hpp"

namespace vaveviv::testing {

// One client connection to 127.0.0.1:`port`.
class RawClient {
public:
    // A failed connection is not reported here but kept for connected() to tell; the descriptor
    // stays open until drop or the destructor.
    explicit RawClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The object owns its descriptor, and a copy would close the same number twice.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }

    bool send(std::string_view bytes) {
        // One send may take just part of the bytes, so the rest is offered again until none is
        // left.
        while (!bytes.empty()) {
            // Without MSG_NOSIGNAL, writing to a connection the service has closed could raise
            // SIGPIPE and end the test process; this way it shows up as false.
            const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }
    // Closes just the sending half: the service sees the end of the input while its reply can
    // still be read.
    void finishSending() { ::shutdown(fd_, SHUT_WR); }
    // Closes the connection from this side at once.
    void drop() {
        ::close(fd_);
        // Keeps the destructor from closing the number again, when it may already belong to
        // another descriptor.
        fd_ = -1;
    }

    // Reads until the service closes the connection. Nothing when it stays open past the
    // safety limit.
    std::optional<std::string> readToEnd(
        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        // Collected apart from received_, so bytes already taken by readUntil are not in this
        // result.
        std::string out;
        const auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (!waitReadable(until)) return std::nullopt;
            char piece[65536];
            const auto got = ::recv(fd_, piece, sizeof piece, 0);
            // The end of the stream and a receive error such as a reset both finish the read with
            // what has arrived so far.
            if (got <= 0) return out;
            out.append(piece, static_cast<std::size_t>(got));
        }
    }
    // Reads until `text` has arrived; everything read so far.
    std::string readUntil(std::string_view text,
                          std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        // received_ carries over between calls, so text that arrived earlier is found without
        // reading. After a timeout or a closed connection the result lacks the text, and the
        // caller has to check for it.
        while (received_.find(text) == std::string::npos) {
            if (!waitReadable(until)) break;
            char piece[4096];
            const auto got = ::recv(fd_, piece, sizeof piece, 0);
            if (got <= 0) break;
            received_.append(piece, static_cast<std::size_t>(got));
        }
        return received_;
    }
    // Whether anything (bytes or the end) is ready to read right now.
    bool readableNow() {
        pollfd one{fd_, POLLIN, 0};
        return ::poll(&one, 1, 0) > 0;
    }

private:
    bool waitReadable(std::chrono::steady_clock::time_point until) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        // The deadline covers the whole read, so pieces trickling in do not extend it. The cast
        // drops fractions: less than a millisecond left counts as expired.
        if (left.count() <= 0) return false;
        pollfd one{fd_, POLLIN, 0};
        return ::poll(&one, 1, static_cast<int>(left.count())) > 0;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string received_;
};

struct HTTPReply {
    int status = 0;
    std::string head;
    std::string body;
};

inline HTTPReply splitReply(const std::string& bytes) {
    HTTPReply reply;
    const auto end = bytes.find("\r\n\r\n");
    // With no blank line, end is npos: all the bytes become the head and the body stays empty.
    reply.head = bytes.substr(0, end);
    reply.body = end == std::string::npos ? std::string() : bytes.substr(end + 4);
    // The status is the three characters after the nine of the prefix, hence the 12 bytes:
    // "HTTP/1.1 404 Not Found" gives 404. Other input leaves 0.
    if (bytes.starts_with("HTTP/1.1 ") && bytes.size() >= 12)
        reply.status = std::stoi(bytes.substr(9, 3));
    return reply;
}

// The JSON payloads of an event stream's "data: " lines, "[DONE]" as a string.
inline std::vector<core::Json> events(const std::string& body) {
    std::vector<core::Json> out;
    std::size_t at = 0;
    while ((at = body.find("data: ", at)) != std::string::npos) {
        const auto end = body.find("\n\n", at);
        // In "data: {}\n\ndata: [DONE]\n\n" the first event has at 0 and end 8, so two characters
        // from 6 are taken and the search resumes at 10. An unterminated last event runs to the
        // end of the body.
        const auto payload = body.substr(at + 6, end - at - 6);
        out.push_back(payload == "[DONE]" ? core::Json("[DONE]")
                                          : core::Json::parse(payload, nullptr, false));
        at = end == std::string::npos ? body.size() : end + 2;
    }
    return out;
}

// The doubles hold a bare pointer to the clock and the agentClient lambda captures the fixture.
// Members are destroyed in reverse order, so the service goes before all of these; keep it
// declared after them.
struct ServiceFixture : ::testing::Test {
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<ScriptedLocalLanguageModel> model =
        std::make_shared<ScriptedLocalLanguageModel>(clock.get());
    std::shared_ptr<ScriptedModelClient> agent = std::make_shared<ScriptedModelClient>(clock.get());
    core::OnDevicePlaygroundService::Platform platform;
    core::OnDevicePlaygroundService::Limits limits;
    std::unique_ptr<core::OnDevicePlaygroundService> service;
    core::OnDevicePlaygroundService::Address address;
    std::uint16_t port = 0;

    ServiceFixture() {
        platform.model = model;
        platform.facts = [] { return core::DeviceFacts{"x86_64", 17179869184ULL, "Debian 13"}; };
        platform.clock = clock;
        platform.agentClient = [this] { return agent; };
    }
    // Starts the service with the platform and limits as the test left them.
    void start() {
        service = std::make_unique<core::OnDevicePlaygroundService>(platform, limits);
        auto started = service->ensureServerStarted();
        ASSERT_TRUE(started);
        address = *started;
        port = static_cast<std::uint16_t>(
            std::stoi(address.baseURL.substr(17, address.baseURL.size() - 20)));
    }
    std::string auth() const { return "Authorization: Bearer " + address.token + "\r\n"; }

    // Sends `bytes` on a new connection and reads until the service closes it.
    std::optional<std::string> exchange(std::string_view bytes) {
        RawClient client(port);
        EXPECT_TRUE(client.connected());
        // The result of send is not checked: whatever the service replied is still read.
        client.send(bytes);
        return client.readToEnd();
    }
    HTTPReply request(const std::string& method, const std::string& path,
                      const std::string& body = {}, bool authorised = true) {
        std::string bytes = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                            (authorised ? auth() : std::string()) +
                            "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const auto reply = exchange(bytes);
        EXPECT_TRUE(reply) << "no reply to " << method << " " << path;
        // A missing reply is recorded as a test failure and then yields an HTTPReply with status
        // 0, so the caller can go on.
        return splitReply(reply.value_or(""));
    }
    HTTPReply chat(const core::Json& body) {
        return request("POST", "/v1/chat/completions", body.dump());
    }
    core::Json json(const HTTPReply& reply) {
        return core::Json::parse(reply.body, nullptr, false);
    }
};

} // namespace vaveviv::testing
