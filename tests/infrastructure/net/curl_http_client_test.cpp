// ctest-labels: s02 s03
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "domain/interfaces/http_client.hpp"
#include "domain/types/runtime.hpp"
#include "infrastructure/net/curl_http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

using namespace std::chrono_literals;
using dz::domain::interfaces::HttpErrorKind;
using dz::domain::interfaces::HttpMethod;
using dz::domain::interfaces::HttpRequest;
using dz::domain::interfaces::HttpResponseHead;
using dz::domain::types::CancellationToken;
using dz::infrastructure::CurlHttpClient;
using dz::testing::LoopbackServer;

namespace {

// A loopback port with nothing listening on it.
int dead_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel to pick a free port. The socket is bound but never listens, and it is
    // closed before the number is returned, so a connection to that port is refused.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // getsockname reads this as the size of the buffer and overwrites it with the size of the
    // address, so it has to be set before the call.
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The callbacks of one exchange append here. The order of events shows whether the head came
// before the body, and body joins the pieces, so a test need not know how the transport split
// them.
struct Exchange {
    std::vector<std::string> events;  // "head 200", "piece <n>"
    std::string body;
};

// Each test gets its own server, client and counter. A test registers its routes first, then
// starts the server, and asks for URLs after that, because the port is part of the URL.
class CurlHttpClientTest : public ::testing::Test {
protected:
    LoopbackServer fake;
    CurlHttpClient client;
    // Handlers run on the server's threads while the test reads the count on its own, hence the
    // atomic.
    std::atomic<int> hits{0};
};

TEST_F(CurlHttpClientTest, SendsOrderedHeadersAndGivesStatusHeadersAndBody) {
    std::string seen_order;
    fake.server().Get("/echo", [&](const httplib::Request& req, httplib::Response& res) {
        ++hits;
        // Both values are joined in a fixed order, so one comparison checks that neither header
        // was lost or altered, including the space inside the second value.
        seen_order = req.get_header_value("X-First") + "," + req.get_header_value("X-Second");
        res.status = 201;
        res.set_header("X-Reply", "yes");
        res.set_content("hello body", "text/plain");
    });
    fake.start();
    HttpRequest request;
    request.url = fake.url("/echo");
    request.add_header("X-First", "1");
    request.add_header("X-Second", "two words");
    Exchange ex;
    auto head = client.send(
        request, [&](const HttpResponseHead& h) { ex.events.push_back("head " + std::to_string(h.status)); },
        [&](std::string_view piece) {
            ex.events.push_back("piece");
            ex.body += piece;
            return true;
        });
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 201);
    // The server set X-Reply and the lookup asks for x-reply, so header names have to match
    // without regard to case.
    EXPECT_EQ(dz::domain::interfaces::find_header(head->headers, "x-reply"), "yes");
    EXPECT_EQ(ex.body, "hello body");
    // This has to be an ASSERT, because front() on an empty vector is undefined.
    ASSERT_FALSE(ex.events.empty());
    EXPECT_EQ(ex.events.front(), "head 201");
    EXPECT_EQ(seen_order, "1,two words");
}

TEST_F(CurlHttpClientTest, ConnectionCacheReusesOneConnectionAcrossRequests) {
    std::vector<int> client_ports;
    // Requests on different connections can be handled by different server threads, so the list is
    // locked for writing and again for the final reading.
    std::mutex mutex;
    fake.server().Get("/who", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex);
        // The client's port identifies its connection: requests on one kept connection show the
        // same port, and two connections open at once to this server cannot share one.
        client_ports.push_back(req.remote_port);
        res.set_content("ok", "text/plain");
    });
    // Connections are kept here, briefly, so that the teardown waits at most a second.
    fake.server().set_keep_alive_max_count(5).set_keep_alive_timeout(1);
    fake.start();
    dz::infrastructure::CurlHttpClientOptions options;
    options.max_connections = 4;
    CurlHttpClient pooled(options);
    HttpRequest request;
    request.url = fake.url("/who");
    // These three requests fill entries 0 to 2 through the pooled client. The two sent by the
    // fixture's client become entries 3 and 4, which is what the index checks below rely on.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(pooled.send(request, {}, {}));
    // Without a cache every request opens a connection of its own.
    ASSERT_TRUE(client.send(request, {}, {}));
    ASSERT_TRUE(client.send(request, {}, {}));
    std::lock_guard lock(mutex);
    // The count is asserted first because the checks below index up to entry 4.
    ASSERT_EQ(client_ports.size(), 5u);
    EXPECT_EQ(client_ports[0], client_ports[1]);
    EXPECT_EQ(client_ports[1], client_ports[2]);
    EXPECT_NE(client_ports[3], client_ports[4]);
}

TEST_F(CurlHttpClientTest, PostsAFormBody) {
    std::string seen;
    fake.server().Post("/form", [&](const httplib::Request& req, httplib::Response& res) {
        // The body is recorded as it arrived, so %20 must still be %20 and not a space: the client
        // sends a form body without encoding or decoding it.
        seen = req.get_header_value("Content-Type") + "|" + req.body;
        res.set_content("ok", "text/plain");
    });
    fake.start();
    HttpRequest request;
    request.method = HttpMethod::Post;
    request.url = fake.url("/form");
    request.add_header("Content-Type", "application/x-www-form-urlencoded");
    request.body = "a=1&b=%20";
    // The limit of 100 bytes is far above the two-byte reply, so the text "cap", which is the
    // message for an oversized body, plays no part here.
    auto reply = dz::domain::interfaces::fetch_capped(client, request, 100, "cap");
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "ok");
    EXPECT_EQ(seen, "application/x-www-form-urlencoded|a=1&b=%20");
}

TEST_F(CurlHttpClientTest, RefusesControlCharactersInHeadersWithoutSendingOrNamingTheValue) {
    fake.server().Get("/x", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("x", "text/plain");
    });
    fake.start();
    // The length of 7 keeps the NUL inside the string: three letters, the NUL and three more
    // letters. Without it the conversion would stop at the NUL and leave the harmless value "sec".
    // Tab and DEL are in the list because they count as control characters too.
    const std::string values[] = {"sec\r\nInjected: 1", "sec\n", std::string("sec\0ret", 7), "sec\tret", "sec\x7f"};
    for (const auto& value : values) {
        HttpRequest request;
        request.url = fake.url("/x");
        request.add_header("Authorization", value);
        auto head = client.send(request, {}, {});
        ASSERT_FALSE(head);
        EXPECT_EQ(head.error().kind, HttpErrorKind::HeaderRefused);
        EXPECT_NE(head.error().message.find("Authorization"), std::string::npos);
        // Each value begins with "sec", so finding that text in the message would mean the
        // header's value had been repeated there. The header's name, in contrast, has to appear.
        EXPECT_EQ(head.error().message.find("sec"), std::string::npos);
    }
    HttpRequest bad_name;
    bad_name.url = fake.url("/x");
    // A space is not allowed in a header name, so the name is checked as well as the value.
    bad_name.add_header("Bad Name", "v");
    auto head = client.send(bad_name, {}, {});
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, HttpErrorKind::HeaderRefused);
    // The counter covers the five bad values and the bad name together. Zero shows that the
    // refusal came before a request reached the server.
    EXPECT_EQ(hits.load(), 0);
}

TEST_F(CurlHttpClientTest, CapAcceptsExactlyTheCapAndRefusesOneMore) {
    fake.server().Get("/size", [&](const httplib::Request& req, httplib::Response& res) {
        // The body length comes from the query, so one route serves both sides of the limit.
        res.set_content(std::string(std::stoul(req.get_param_value("n")), 'z'), "text/plain");
    });
    fake.start();
    HttpRequest request;
    request.url = fake.url("/size?n=70000");
    // The limit is inclusive: 70000 bytes pass with a cap of 70000, and the 70001 requested next
    // fail.
    auto exact = dz::domain::interfaces::fetch_capped(client, request, 70000, "too big");
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->body.size(), 70000u);
    request.url = fake.url("/size?n=70001");
    auto over = dz::domain::interfaces::fetch_capped(client, request, 70000, "too big");
    ASSERT_FALSE(over);
    // The whole error is compared: its kind, the caller's own text unchanged, and the flag that
    // the failure came after the head.
    EXPECT_EQ(over.error(), (dz::domain::interfaces::HttpError{HttpErrorKind::BodyCap, "too big", true}));
}

TEST_F(CurlHttpClientTest, StreamsPiecesAsTheyArriveAfterTheHead) {
    fake.server().Get("/stream", [&](const httplib::Request&, httplib::Response& res) {
        // A chunked reply carries no length up front, so the client has to hand on pieces as they
        // come and learns of the end from done().
        res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 3; ++i) {
                std::string piece = "data: " + std::to_string(i) + "\n\n";
                sink.write(piece.data(), piece.size());
                // The pause separates the writes, so that they tend to reach the client as
                // separate pieces.
                fake.hold(30ms);
            }
            sink.done();
            return true;
        });
    });
    fake.start();
    HttpRequest request;
    request.url = fake.url("/stream");
    request.idle_timeout = 5000ms;
    Exchange ex;
    auto head = client.send(
        request, [&](const HttpResponseHead& h) { ex.events.push_back("head " + std::to_string(h.status)); },
        [&](std::string_view piece) {
            ex.events.push_back("piece");
            ex.body += piece;
            return true;
        });
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(ex.body, "data: 0\n\ndata: 1\n\ndata: 2\n\n");
    EXPECT_EQ(ex.events.front(), "head 200");
    // One head and at least two pieces make three events. Three writes could give four, but two of
    // them may arrive together, so the exact number is not fixed.
    EXPECT_GE(ex.events.size(), 3u);
    EXPECT_EQ(dz::domain::interfaces::find_header(head->headers, "Content-Type"), "text/event-stream");
}

TEST_F(CurlHttpClientTest, IdleLimitStopsAStalledBodyButNotASteadyOne) {
    fake.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            sink.write("first", 5);
            // The head and five bytes are already out when the silence begins, so it is the idle
            // limit of the body that is put to the test, not the wait for a reply.
            fake.hold(10s);
            sink.done();
            return true;
        });
    });
    fake.server().Get("/steady", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 6; ++i) {
                sink.write("x", 1);
                fake.hold(40ms);
            }
            sink.done();
            return true;
        });
    });
    fake.start();
    HttpRequest request;
    request.url = fake.url("/stall");
    // Far below the ten-second stall and far above any scheduling delay of a busy machine.
    request.idle_timeout = 1000ms;
    std::string body;
    auto stalled = client.send(request, {}, [&](std::string_view p) {
        body += p;
        return true;
    });
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, HttpErrorKind::Timeout);
    // The caller can tell from this flag that the server had already answered when the time ran
    // out.
    EXPECT_TRUE(stalled.error().after_head);
    // Bytes that came before the timeout were still handed to the reader; the error does not take
    // them back.
    EXPECT_EQ(body, "first");

    request.url = fake.url("/steady");
    // Six bytes with 40 ms after each take about 240 ms, and each gap is far below this limit.
    request.idle_timeout = 5000ms;
    // Both transfers append to the same string, so the "first" of the stalled one has to be
    // cleared away.
    body.clear();
    auto steady = client.send(request, {}, [&](std::string_view p) {
        body += p;
        return true;
    });
    ASSERT_TRUE(steady) << steady.error().message;
    EXPECT_EQ(body, "xxxxxx");
}

TEST_F(CurlHttpClientTest, TotalLimitEndsAnExchangeBeforeItsHead) {
    fake.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
        // The handler waits before it sets a reply, and the server sends the head only after the
        // handler returns. The client therefore sees nothing within its 200 ms, and after_head
        // must be false.
        fake.hold(10s);
        res.set_content("late", "text/plain");
    });
    fake.start();
    HttpRequest request;
    request.url = fake.url("/slow");
    request.total_timeout = 200ms;
    auto head = client.send(request, {}, {});
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, HttpErrorKind::Timeout);
    EXPECT_FALSE(head.error().after_head);
}

TEST_F(CurlHttpClientTest, CancellationAbortsATransferInFlight) {
    fake.server().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
            sink.write("a", 1);
            fake.hold(10s);
            sink.done();
            return true;
        });
    });
    fake.start();
    CancellationToken token;
    HttpRequest request;
    request.url = fake.url("/hang");
    request.cancel = &token;
    std::thread canceller;
    auto head = client.send(request, {}, [&](std::string_view) {
        // Starting the cancel from the body reader ensures that the transfer is running and its
        // head has arrived. The check keeps a second piece from assigning to a thread that is
        // still joinable, which would end the program.
        if (!canceller.joinable()) canceller = std::thread([&] { token.cancel(); });
        // The reader keeps asking for more, so the end of the transfer comes from the token and
        // not from the reader.
        return true;
    });
    // The join comes before the assertions, because a failed ASSERT returns from the test and
    // destroying a joinable thread ends the program.
    canceller.join();
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, HttpErrorKind::Cancelled);
    EXPECT_TRUE(head.error().after_head);
}

TEST_F(CurlHttpClientTest, AnAlreadyCancelledTokenSendsNothing) {
    fake.server().Get("/x", [&](const httplib::Request&, httplib::Response& res) {
        ++hits;
        res.set_content("x", "text/plain");
    });
    fake.start();
    CancellationToken token;
    token.cancel();
    HttpRequest request;
    request.url = fake.url("/x");
    request.cancel = &token;
    auto head = client.send(request, {}, {});
    ASSERT_FALSE(head);
    EXPECT_EQ(head.error().kind, HttpErrorKind::Cancelled);
    // Cancelled alone could also mean a request stopped halfway; the zero shows that the handler
    // never ran.
    EXPECT_EQ(hits.load(), 0);
}

TEST_F(CurlHttpClientTest, ReaderStopAndReaderExceptionEndTheTransfer) {
    fake.server().Get("/x", [&](const httplib::Request&, httplib::Response& res) { res.set_content("body", "text/plain"); });
    fake.start();
    HttpRequest request;
    request.url = fake.url("/x");
    // A reader that returns false ends the transfer with Aborted, which keeps its own stop apart
    // from Cancelled, the result of a token.
    auto stopped = client.send(request, {}, [](std::string_view) { return false; });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, HttpErrorKind::Aborted);
    // An exception from a callback reaches the caller of send as an exception of the same type. It
    // is not turned into an error value, so callers that pass throwing callbacks must expect it.
    EXPECT_THROW(client.send(request, {}, [](std::string_view) -> bool { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    // The same holds for the head callback, here with an empty body reader.
    EXPECT_THROW(client.send(request, [](const HttpResponseHead&) { throw std::runtime_error("head"); }, {}),
                 std::runtime_error);
}

TEST_F(CurlHttpClientTest, DoesNotFollowRedirects) {
    fake.server().Get("/moved", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/elsewhere", 302);
    });
    fake.server().Get("/elsewhere", [&](const httplib::Request&, httplib::Response& res) {
        // Only the target of the redirect counts hits, so zero means that it was not visited.
        ++hits;
        res.set_content("x", "text/plain");
    });
    fake.start();
    HttpRequest request;
    request.url = fake.url("/moved");
    auto head = client.send(request, {}, {});
    // A redirect is a successful exchange: the caller gets the 302 itself and decides what to do
    // with it.
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(head->status, 302);
    EXPECT_EQ(hits.load(), 0);
}

TEST_F(CurlHttpClientTest, LoopbackNeverGoesThroughAProxy) {
    fake.server().Get("/x", [&](const httplib::Request&, httplib::Response& res) { res.set_content("direct", "text/plain"); });
    fake.start();
    dz::testing::ScopedEnv env;
    // Nothing listens on the proxy's port, so a request sent through it would fail. Receiving
    // "direct" therefore proves that the proxy was passed by.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(dead_port());
    // The variables are set after the fixture built its client but before the request. Both
    // spellings are set because libcurl itself reads http_proxy only in lower case.
    env.set("http_proxy", proxy);
    env.set("HTTP_PROXY", proxy);
    env.set("all_proxy", proxy);
    // The exemption list names an unrelated host, so it cannot be what keeps loopback away from
    // the proxy.
    env.set("no_proxy", "example.invalid");
    HttpRequest request;
    request.url = fake.url("/x");
    auto reply = dz::domain::interfaces::fetch_capped(client, request, 100, "cap");
    ASSERT_TRUE(reply) << reply.error().message;
    EXPECT_EQ(reply->body, "direct");
}

TEST_F(CurlHttpClientTest, TransportFailuresBeforeTheHead) {
    HttpRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(dead_port()) + "/";
    auto refused = client.send(request, {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpErrorKind::Transport);
    EXPECT_FALSE(refused.error().after_head);
    // Only the presence of a message is checked here, not its wording.
    EXPECT_FALSE(refused.error().message.empty());

    // libcurl can also read local files through file URLs. This client must refuse them with an
    // error, even with a body reader ready to take the content.
    request.url = "file:///etc/passwd";
    auto other_scheme = client.send(request, {}, [](std::string_view) { return true; });
    ASSERT_FALSE(other_scheme);
    EXPECT_EQ(other_scheme.error().kind, HttpErrorKind::Transport);
}

TEST(HttpReasonPhrases, StandardPhraseOrTheNumberAlone) {
    using dz::domain::interfaces::status_with_reason;
    EXPECT_EQ(status_with_reason(200), "200 OK");
    EXPECT_EQ(status_with_reason(400), "400 Bad Request");
    EXPECT_EQ(status_with_reason(401), "401 Unauthorized");
    EXPECT_EQ(status_with_reason(413), "413 Content Too Large");
    EXPECT_EQ(status_with_reason(429), "429 Too Many Requests");
    EXPECT_EQ(status_with_reason(503), "503 Service Unavailable");
    // A status without a phrase gives the bare number, with no trailing space. This holds for 418,
    // for an unassigned number in a known class such as 299, and for 0, which is no HTTP status at
    // all.
    EXPECT_EQ(status_with_reason(418), "418");
    EXPECT_EQ(status_with_reason(299), "299");
    EXPECT_EQ(status_with_reason(0), "0");
}

} // namespace
