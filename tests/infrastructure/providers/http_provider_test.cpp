// ctest-labels: s03
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "domain/types/progress.hpp"
#include "domain/types/provider_registry.hpp"
#include "domain/types/runtime.hpp"
#include "infrastructure/providers/codex_oauth.hpp"
#include "infrastructure/providers/http_provider.hpp"
#include "support/fake_provider_server.hpp"
#include "support/temp_dir.hpp"
#include "infrastructure/chat_stream_support.hpp"

using namespace std::chrono_literals;
using dz::domain::interfaces::HttpHeadCallback;
using dz::domain::interfaces::HttpBodyCallback;
using dz::domain::interfaces::HttpRequest;
using dz::domain::interfaces::HttpResponseHead;
using dz::domain::interfaces::HttpResult;
using dz::domain::interfaces::IHttpClient;
using dz::domain::types::CancellationToken;
using dz::domain::types::ChatMessage;
using dz::domain::types::ChatRole;
using dz::domain::types::ProgressEvent;
using dz::domain::types::ProgressPhase;
using dz::domain::types::ProgressStatus;
using dz::domain::types::ProviderError;
using dz::domain::types::ProviderRequest;
using dz::domain::types::ProviderTokenUsage;
using dz::infrastructure::HttpProvider;
using dz::infrastructure::HttpProviderOptions;
using dz::testing::FakeAnswer;
using dz::testing::FakeProviderServer;
using Json = nlohmann::json;
using dz::testing::chat_delta;

namespace {

// Records progress events; thread-safe, as listeners must be.
struct RecordedEvents {
    // The mutex guards events alone: the listener appends under it and snapshot() copies under it,
    // so a listener running on another thread cannot change the vector during the copy. Touching
    // events directly from a test would skip that rule.
    std::mutex mutex;
    std::vector<ProgressEvent> events;
    // The listener captures this, so the RecordedEvents object has to outlive each call that can
    // still report through it. Tests therefore declare it as a local before they start the
    // request.
    dz::domain::types::ProgressListener listener() {
        return dz::domain::types::make_progress_listener([this](ProgressEvent e) {
            std::lock_guard lock(mutex);
            events.push_back(std::move(e));
        });
    }
    // Hands out a copy taken under the lock, so the assertions can walk it without holding the
    // mutex and without seeing later additions.
    std::vector<ProgressEvent> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
};

// A client that only counts what it was asked to send.
class SpyClient final : public IHttpClient {
public:
    // Answers 500 with no headers and calls neither callback. A request that slipped past a guard
    // would still end in an error, so a failed result alone proves little; the guard tests also
    // check the sends counter.
    HttpResult<HttpResponseHead> send(const HttpRequest&, const HttpHeadCallback&, const HttpBodyCallback&) override {
        ++sends;
        return HttpResponseHead{500, {}};
    }
    std::atomic<int> sends{0};
};

// Builds the request shared by nearly all tests here. Its values are asserted elsewhere: 256 must
// show up as max_tokens or max_completion_tokens, and temperature 0.0 must be present in the main
// body check and absent after the temperature repair. Dropping a field here changes the expected
// key list.
ProviderRequest hello_request(std::string model = "gpt-4.1") {
    ProviderRequest request;
    request.model = std::move(model);
    request.messages.push_back(ChatMessage::make(ChatRole::User, "Say hello"));
    request.max_output_tokens = 256;
    request.temperature = 0.0F;
    return request;
}

// The choices array is empty, so this chunk adds token counts but no text. Its 12 and 3 come back
// as the first two values of the expected ProviderTokenUsage.
const std::string kUsageChunk =
    "data: {\"choices\":[],\"usage\":{\"prompt_tokens\":12,\"completion_tokens\":3}}\n\n";
const std::string kDone = "data: [DONE]\n\n";

// A clock that only moves when told to.
struct ManualClock {
    // Held by shared_ptr so that the closures handed out by clocks() keep the counter alive after
    // the ManualClock itself is gone, and so that a store to ms moves the time those closures
    // report.
    std::shared_ptr<std::atomic<std::int64_t>> ms = std::make_shared<std::atomic<std::int64_t>>(0);
    // Returns two sources: a steady clock computed from the counter, and a wall clock fixed at
    // 1'700'000'000'000. The second value is the timestamp the main test expects on each event.
    dz::infrastructure::StreamClocks clocks() const {
        auto at = ms;
        return {[at] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(at->load())); },
                [] { return std::uint64_t{1'700'000'000'000}; }};
    }
};

// The ManualClock is a temporary that dies on the clocks line, yet the closure still owns its
// counter. Nobody can advance it afterwards, so steady time stays at zero for the whole call and
// the events do not depend on how fast the machine runs.
HttpProviderOptions fixed_clock_options() {
    HttpProviderOptions options;
    options.clocks = ManualClock{}.clocks();
    return options;
}

// Parses with ordered_json because it keeps the keys in the order they stand in the text. The
// default json type sorts its keys, so an order check made through it would pass for a body
// written in any order.
std::vector<std::string> top_level_keys(const std::string& body) {
    std::vector<std::string> keys;
    const auto parsed = nlohmann::ordered_json::parse(body);
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    return keys;
}

// ---------------------------------------------------------------- the main streamed path

TEST(HttpProviderStream, StreamedChatAnswerGivesTextUsageEventsAndTheExactBody) {
    FakeProviderServer fake;
    // One text chunk, one usage chunk and the end marker: the text feeds content, the usage chunk
    // feeds usage. Three events are expected in all, since neither the usage chunk nor the marker
    // reports progress of its own.
    fake.enqueue(FakeAnswer::sse({chat_delta("Hello"), kUsageChunk, kDone}));
    auto provider = HttpProvider::make("openai", fake.url("/v1"), "test-key", 120000, fixed_clock_options());
    RecordedEvents log;

    auto result = provider->complete_with_progress(hello_request(), std::nullopt, log.listener());
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(result->content, "Hello");
    EXPECT_EQ(result->usage, (ProviderTokenUsage{12, 3, 0, true}));

    const auto events = log.snapshot();
    // A fatal assertion, because the lines below index events 0 to 2 and would read past the end
    // of a shorter list. The sequence numbers must then run 0, 1, 2 without a gap.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].sequence, 0u);
    EXPECT_EQ(events[0].activity_id, "llm-stream-connecting");
    EXPECT_EQ(events[0].message, "Waiting for model response\xE2\x80\xA6");
    EXPECT_EQ(events[0].phase, ProgressPhase::Connecting);
    EXPECT_EQ(events[0].detail, std::nullopt);
    EXPECT_EQ(events[1].sequence, 1u);
    EXPECT_EQ(events[1].activity_id, "llm-stream-thinking");
    EXPECT_EQ(events[1].message, "Thinking\xE2\x80\xA6");
    EXPECT_EQ(events[1].detail, "Model stream opened");
    EXPECT_EQ(events[2].sequence, 2u);
    EXPECT_EQ(events[2].activity_id, "llm-stream-responding");
    // Only the start and the end of the message are pinned, which leaves the byte count between
    // them free. The received text itself is checked through detail.
    EXPECT_TRUE(events[2].message.starts_with("Receiving model response ("));
    EXPECT_TRUE(events[2].message.ends_with(" B)\xE2\x80\xA6")) << events[2].message;
    EXPECT_EQ(events[2].detail, "Hello");
    for (const auto& event : events) {
        EXPECT_EQ(event.status, ProgressStatus::InProgress);
        EXPECT_EQ(event.elapsed_ms, std::nullopt);
        EXPECT_EQ(event.timestamp, 1'700'000'000'000u);
        ASSERT_TRUE(event.metadata);
        EXPECT_EQ(event.metadata->source, "provider");
        EXPECT_EQ(event.metadata->item_type, "llm");
    }

    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer test-key");
    EXPECT_EQ(requests[0].header("content-type"), "application/json");
    // Compares the keys as an ordered list, so this fails when a key is added, lost or moved, not
    // just when a value changes.
    EXPECT_EQ(top_level_keys(requests[0].body),
              (std::vector<std::string>{"max_tokens", "messages", "model", "stream", "temperature"}));
    // These two checks search the raw text on purpose. After parsing, 0.0 and 0 compare equal, so
    // only the text can show that the temperature went out as 0.0.
    EXPECT_NE(requests[0].body.find("\"stream\":true"), std::string::npos);
    EXPECT_NE(requests[0].body.find("\"temperature\":0.0"), std::string::npos);
}

// The key, the http scheme and a host other than loopback together trigger the refusal. The spy
// stands in for the network, so its zero count shows that the check runs before the client is
// asked for anything.
TEST(HttpProviderGuards, KeyOverCleartextToAnotherHostIsRefusedBeforeAnythingIsSent) {
    auto spy = std::make_shared<SpyClient>();
    HttpProviderOptions options;
    options.client = spy;
    HttpProvider provider("openai", "http://provider.example/v1", "test-key", 120000, options);
    auto result = provider.complete(hello_request(), std::nullopt);
    ASSERT_FALSE(result.has_value());
    // The program's own refusal: no status, so nobody takes it for a server's answer.
    EXPECT_EQ(
        result.error().text(),
        "Refusing to transmit API key for 'openai' over non-loopback cleartext HTTP; use HTTPS.");
    EXPECT_NE(result.error().as<ProviderError::Refused>(), nullptr);
    EXPECT_EQ(result.error().as<ProviderError::Http>(), nullptr);
    EXPECT_EQ(spy->sends.load(), 0);
}

// Three refusals that need no network share one spy, so the single count at the end covers them
// all. The first two carry an HTTP 400 text made by the provider itself, the third is a Cancelled
// error.
TEST(HttpProviderGuards, RetiredRouteRosterAndCancelledTokenSendNothing) {
    auto spy = std::make_shared<SpyClient>();
    HttpProviderOptions options;
    options.client = spy;

    HttpProvider retired("antigravity", "https://example.invalid/v1beta/openai", "k", 120000, options);
    auto r1 = retired.complete(hello_request(), std::nullopt);
    ASSERT_FALSE(r1);
    EXPECT_EQ(r1.error().text(), "HTTP 400: Provider 'antigravity' ('agy') is retired and disabled; switch to "
                                 "'gemini' (GEMINI_API_KEY) instead.");

    // The model name is the only override of hello_request here; it is not on the roster of this
    // route, and the message has to repeat it so that the user sees which name was rejected.
    HttpProvider go("opencode-go", "https://example.invalid/zen/go/v1", "k", 120000, options);
    auto r2 = go.complete(hello_request("not-a-roster-model"), std::nullopt);
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().text(),
              "HTTP 400: Model 'not-a-roster-model' is not in OpenCode Go's supported roster; check "
              "`dovozad-udiza providers` or select a documented OpenCode Go model.");

    // A loopback address keeps the cleartext refusal out of the way, so the cancelled token is
    // what stops this call. The token is cancelled before complete() starts, which covers the
    // check ahead of sending rather than the one during a stream.
    HttpProvider plain("openai", "http://127.0.0.1:9/v1", "k", 120000, options);
    CancellationToken token;
    token.cancel();
    auto r3 = plain.complete(hello_request(), token);
    ASSERT_FALSE(r3);
    EXPECT_NE(r3.error().as<ProviderError::Cancelled>(), nullptr);
    EXPECT_EQ(spy->sends.load(), 0);
}

// Construction alone is tested, so the public addresses here are never contacted. The name keeps
// its spelling, capitals included, and the client is compared by pointer to tell the shared one
// from one of the provider's own.
TEST(HttpProviderConstruction, NameDeadlineDialectAndClient) {
    HttpProvider router("OpenRouter", "https://openrouter.ai/api/v1", std::nullopt, 120000);
    EXPECT_EQ(router.name(), "OpenRouter");
    EXPECT_EQ(router.client(), dz::infrastructure::shared_provider_http_client());

    // A deadline of 0 is raised to 1000 ms rather than meaning no limit. Being short, it also gets
    // a client of its own instead of the shared one.
    HttpProvider zero("openai", "https://api.openai.com/v1", std::nullopt, 0);
    EXPECT_EQ(zero.timeout_ms(), 1000u);
    EXPECT_NE(zero.client(), dz::infrastructure::shared_provider_http_client());

    // Both sides of the boundary: 14999 ms is kept as given but uses a separate client, while
    // 15000 ms is the first value that uses the shared client.
    HttpProvider short_one("openai", "https://api.openai.com/v1", std::nullopt, 14999);
    EXPECT_EQ(short_one.timeout_ms(), 14999u);
    EXPECT_NE(short_one.client(), dz::infrastructure::shared_provider_http_client());
    HttpProvider long_one("openai", "https://api.openai.com/v1", std::nullopt, 15000);
    EXPECT_EQ(long_one.client(), dz::infrastructure::shared_provider_http_client());

    // An unregistered name takes its dialect from the endpoint. The expected value comes from the
    // registry function, not from a literal, so this test follows that rule when it changes. An
    // inferred dialect does not count as pinned; only the explicit call sets that.
    HttpProvider unknown("my-proxy", "https://proxy.example/openai/v1", std::nullopt, 120000);
    EXPECT_EQ(unknown.wire_dialect(),
              dz::domain::types::provider_registry::infer_wire_dialect_from_endpoint("https://proxy.example/openai/v1"));
    EXPECT_FALSE(unknown.wire_pinned());
    unknown.pin_wire_dialect(dz::domain::types::WireDialect::AnthropicMessages);
    EXPECT_TRUE(unknown.wire_pinned());
}

TEST(HttpProviderDialects, PinnedDialectStaysAndAnthropicAnswersWhole) {
    FakeProviderServer fake;
    // The answer is one JSON body instead of an event stream, and its text has to be pulled out of
    // the content array. Pinning makes the provider speak this dialect although the name my-proxy
    // says nothing about it.
    fake.enqueue(FakeAnswer::json(
        200, R"({"content":[{"type":"text","text":"hi there"}],"usage":{"input_tokens":4,"output_tokens":2}})"));
    HttpProvider provider("my-proxy", fake.url("/"), "plain-key", 120000);
    provider.pin_wire_dialect(dz::domain::types::WireDialect::AnthropicMessages);
    auto result = provider.complete(hello_request(), std::nullopt);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->content, "hi there");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The base address ends at the root, so the provider must add the whole /v1/messages path. The
    // key travels in both headers, x-api-key bare and Authorization with the Bearer prefix.
    EXPECT_EQ(requests[0].path, "/v1/messages");
    EXPECT_EQ(requests[0].header("x-api-key"), "plain-key");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer plain-key");
    EXPECT_EQ(requests[0].header("anthropic-version"), "2023-06-01");
}

// ---------------------------------------------------------------- sending

TEST(HttpProviderSending, StatusesBecomeHttpErrorsWithRetryFlagsAndDelays) {
    // One row per status: header is an extra response header to send, if any, and delay is the
    // retry_after_ms expected from it. An empty delay means the provider must report none.
    struct Case {
        int status;
        bool retryable;
        std::optional<std::pair<std::string, std::string>> header;
        std::optional<std::uint64_t> delay;
    };
    // The retry-after value counts seconds and may have a fraction, so 2.5 becomes 2500;
    // retry-after-ms is taken as it is, 1500. A date gives no delay, yet 429 stays retryable. 501
    // shows that not every 5xx status may be retried.
    const std::vector<Case> cases = {
        {503, true, std::pair<std::string, std::string>{"retry-after", "2.5"}, 2500},
        {501, false, std::nullopt, std::nullopt},
        {529, true, std::pair<std::string, std::string>{"retry-after-ms", "1500"}, 1500},
        {429, true, std::pair<std::string, std::string>{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A new server for each row keeps the request count separate. The count of 1 shows that
        // retryable is only a flag for the caller: the provider does not repeat the request on its
        // own for these statuses.
        FakeProviderServer fake;
        FakeAnswer answer = FakeAnswer::json(c.status, R"({"error":"busy"})");
        if (c.header) answer.headers.push_back(*c.header);
        fake.enqueue(std::move(answer));
        HttpProvider provider("openai", fake.url("/v1"), "k", 120000);
        auto result = provider.complete(hello_request(), std::nullopt);
        ASSERT_FALSE(result);
        const auto* http = result.error().as<ProviderError::Http>();
        ASSERT_NE(http, nullptr) << c.status;
        EXPECT_EQ(http->status, c.status);
        EXPECT_EQ(http->message, R"({"error":"busy"})");
        EXPECT_EQ(http->retryable, c.retryable) << c.status;
        EXPECT_EQ(http->retry_after_ms, c.delay) << c.status;
        EXPECT_EQ(fake.request_count(), 1u);
    }
}

// Both answers carry the same complaint. The first makes the provider rewrite the body and send
// again; the second must be returned as the error, or a server that keeps complaining would hold
// the call in a loop.
TEST(HttpProviderSending, AdaptiveResendMovesTheTokenLimitOnceOnly) {
    FakeProviderServer fake;
    const std::string complaint =
        R"({"error":{"message":"Unsupported parameter: 'max_tokens' is not supported with this model. Use 'max_completion_tokens' instead."}})";
    fake.enqueue(FakeAnswer::json(400, complaint));
    fake.enqueue(FakeAnswer::json(400, complaint));
    HttpProvider provider("openai", fake.url("/v1"), "k", 120000);
    auto result = provider.complete(hello_request(), std::nullopt);
    ASSERT_FALSE(result);
    const auto* http = result.error().as<ProviderError::Http>();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->status, 400);
    EXPECT_FALSE(http->retryable);

    const auto requests = fake.requests();
    // Exactly two requests: the original and one resend. The limit of 256 has to move from
    // max_tokens to max_completion_tokens, with the old key removed, since leaving both would earn
    // the same complaint again.
    ASSERT_EQ(requests.size(), 2u);
    const auto first = Json::parse(requests[0].body);
    const auto second = Json::parse(requests[1].body);
    EXPECT_EQ(first["max_tokens"], 256);
    EXPECT_FALSE(second.contains("max_tokens"));
    EXPECT_EQ(second["max_completion_tokens"], 256);
    EXPECT_EQ(requests[1].header("Authorization"), "Bearer k");
}

TEST(HttpProviderSending, AdaptiveResendRepairsTemperatureAndSucceeds) {
    FakeProviderServer fake;
    // The complaint is plain text under a JSON content type, so the rule must match on the text of
    // the body and cannot rely on an error object being there.
    fake.enqueue(FakeAnswer::json(400, "Unsupported parameter: 'temperature' is not supported with this model."));
    fake.enqueue(FakeAnswer::sse({chat_delta("ok"), kDone}));
    HttpProvider provider("openai", fake.url("/v1"), "k", 120000);
    auto result = provider.complete(hello_request(), std::nullopt);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->content, "ok");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The resent body leaves temperature out altogether instead of sending another value. The
    // answer to that second request is what the caller gets.
    EXPECT_FALSE(Json::parse(requests[1].body).contains("temperature"));
}

// Two reasons not to resend, each with its own server. In the first the dialect fits but the text
// names no parameter; in the second the text names max_completion_tokens but the pinned dialect is
// OpenaiResponses. Either way one request is all that goes out.
TEST(HttpProviderSending, NoResendWhenNoRuleMatchesOrTheDialectIsNotChat) {
    {
        FakeProviderServer fake;
        fake.enqueue(FakeAnswer::json(400, "bad request"));
        HttpProvider provider("openai", fake.url("/v1"), "k", 120000);
        EXPECT_FALSE(provider.complete(hello_request(), std::nullopt));
        EXPECT_EQ(fake.request_count(), 1u);
    }
    {
        FakeProviderServer fake;
        fake.enqueue(FakeAnswer::json(400, "use max_completion_tokens"));
        HttpProvider provider("my-proxy", fake.url("/v1"), "k", 120000);
        provider.pin_wire_dialect(dz::domain::types::WireDialect::OpenaiResponses);
        EXPECT_FALSE(provider.complete(hello_request(), std::nullopt));
        EXPECT_EQ(fake.request_count(), 1u);
    }
}

// A whole Chat Completions answer padded to exactly `size` bytes.
std::string chat_body_of_size(std::size_t size) {
    // The head ends inside an open string value and the tail closes it, so any number of p
    // characters between them keeps the JSON valid.
    const std::string head = R"({"choices":[{"message":{"role":"assistant","content":"x"}}],"pad":")";
    const std::string tail = "\"}";
    // The size must be at least head plus tail: the subtraction is unsigned and would wrap to a
    // huge length for a smaller one.
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

// The cap is 16 * 1024 * 1024 = 16777216 bytes and is inclusive: a body of exactly that size is
// parsed, one byte more fails. Both calls use one provider, and the fake hands out its answers in
// the order they were queued.
TEST(HttpProviderSending, WholeBodyOfSixteenMebibytesIsReadAndOneMoreByteIsRefused) {
    FakeProviderServer fake;
    fake.enqueue(FakeAnswer::json(200, chat_body_of_size(16777216)));
    fake.enqueue(FakeAnswer::json(200, chat_body_of_size(16777217)));
    HttpProvider provider("openai", fake.url("/v1"), "k", 120000);
    auto fits = provider.complete(hello_request(), std::nullopt);
    ASSERT_TRUE(fits) << fits.error().text();
    EXPECT_EQ(fits->content, "x");
    auto over = provider.complete(hello_request(), std::nullopt);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "Transport error: HTTP response body exceeded 16777216-byte safety cap");
}

TEST(HttpProviderSending, WholeBodiesAreSniffedForEventStreamsAndBadJsonIsReported) {
    struct Case {
        std::string content_type;
        std::string body;
        std::optional<std::string> text;  // none: an error is expected
    };
    // The first two rows send an event stream labelled as JSON, so the body has to be inspected,
    // including one that opens with a comment line. The third also starts with a colon but is no
    // stream, and must end as a JSON error. The last needs a content type match that ignores case
    // and parameters.
    const std::vector<Case> cases = {
        {"application/json", chat_delta("sniffed") + kDone, "sniffed"},
        {"application/json", ": keep-alive\n" + chat_delta("after comment") + kDone, "after comment"},
        {"application/json", ":{not json", std::nullopt},
        {"TEXT/EVENT-STREAM; charset=utf-8", chat_delta("caps") + kDone, "caps"},
    };
    for (const auto& c : cases) {
        FakeProviderServer fake;
        fake.enqueue(FakeAnswer::text(200, c.content_type, c.body));
        HttpProvider provider("openai", fake.url("/v1"), "k", 120000);
        auto result = provider.complete(hello_request(), std::nullopt);
        if (c.text) {
            ASSERT_TRUE(result) << c.body << ": " << result.error().text();
            EXPECT_EQ(result->content, c.text);
        } else {
            ASSERT_FALSE(result);
            EXPECT_TRUE(result.error().text().starts_with("Transport error: Invalid JSON from provider: "))
                << result.error().text();
        }
    }
}

TEST(HttpProviderSending, StallPastTheChunkLimitTimesOutButSteadyChunksDoNot) {
    HttpProviderOptions options;
    // Lowered to 300 ms so that the stall shows quickly. The general limit of 120000 ms is far
    // away, which leaves the idle limit as the one that can end the first call.
    options.chunk_idle_limit = 300ms;
    {
        FakeProviderServer fake;
        // With 5 s between chunks, the wait after the first one passes 300 ms long before the
        // second arrives. The text already received does not rescue the call: the result is a
        // Timeout error.
        fake.enqueue(FakeAnswer::sse({chat_delta("a"), chat_delta("b")}, 5s));
        HttpProvider provider("openai", fake.url("/v1"), "k", 120000, options);
        auto result = provider.complete(hello_request(), std::nullopt);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().as<ProviderError::Timeout>(), nullptr) << result.error().text();
    }
    {
        FakeProviderServer fake;
        // Gaps of 50 ms stay well under the 300 ms limit, so the stream runs to its end marker and
        // the three pieces are joined in order.
        fake.enqueue(FakeAnswer::sse({chat_delta("a"), chat_delta("b"), chat_delta("c"), kDone}, 50ms));
        HttpProvider provider("openai", fake.url("/v1"), "k", 120000, options);
        auto result = provider.complete(hello_request(), std::nullopt);
        ASSERT_TRUE(result) << result.error().text();
        EXPECT_EQ(result->content, "abc");
    }
}

TEST(HttpProviderSending, CancelDuringTheStreamGivesCancelled) {
    FakeProviderServer fake;
    // The second chunk is due only after 10 s. The elapsed time is checked against 5 s, so the
    // test fails if cancelling merely takes effect once the next chunk comes in.
    fake.enqueue(FakeAnswer::sse({chat_delta("first"), chat_delta("never")}, 10s));
    HttpProvider provider("openai", fake.url("/v1"), "k", 120000, fixed_clock_options());
    CancellationToken token;
    // The listener cancels as soon as the first text arrived: the stream is open and stalled.
    auto listener = dz::domain::types::make_progress_listener([&](ProgressEvent e) {
        if (e.activity_id == "llm-stream-responding") token.cancel();
    });
    const auto started = std::chrono::steady_clock::now();
    auto result = provider.complete_with_progress(hello_request(), token, listener);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().as<ProviderError::Cancelled>(), nullptr) << result.error().text();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(HttpProviderSending, CancelArrivingWithTheLastChunkStillWins) {
    FakeProviderServer fake;
    // Text, usage and end marker are joined into a single chunk, so the complete answer is already
    // there when the listener cancels. The call must still report Cancelled instead of returning
    // that finished text.
    fake.enqueue(FakeAnswer::sse({chat_delta("all at once") + kUsageChunk + kDone}));
    HttpProvider provider("openai", fake.url("/v1"), "k", 120000, fixed_clock_options());
    CancellationToken token;
    auto listener = dz::domain::types::make_progress_listener([&](ProgressEvent e) {
        if (e.activity_id == "llm-stream-responding") token.cancel();
    });
    auto result = provider.complete_with_progress(hello_request(), token, listener);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().as<ProviderError::Cancelled>(), nullptr) << result.error().text();
}

// The exception must not escape from complete_with_progress: it is turned into a transport error
// that carries the text of what(). The rest of the stream is given up.
TEST(HttpProviderSending, AThrowingListenerEndsTheCallWithATransportError) {
    FakeProviderServer fake;
    fake.enqueue(FakeAnswer::sse({chat_delta("x"), kDone}));
    HttpProvider provider("openai", fake.url("/v1"), "k", 120000);
    auto listener = dz::domain::types::make_progress_listener([](ProgressEvent) { throw std::runtime_error("boom"); });
    auto result = provider.complete_with_progress(hello_request(), std::nullopt, listener);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "Transport error: boom");
}

// A line feed cannot be part of a header value, so the call has to fail before sending. The error
// may name the header but must not quote the value, because error texts can end up in logs or on
// screen.
TEST(HttpProviderSending, KeyWithALineFeedFailsWithoutShowingTheKey) {
    FakeProviderServer fake;
    HttpProvider provider("openai", fake.url("/v1"), "secret\nvalue", 120000);
    auto result = provider.complete(hello_request(), std::nullopt);
    ASSERT_FALSE(result);
    ASSERT_NE(result.error().as<ProviderError::Transport>(), nullptr) << result.error().text();
    EXPECT_NE(result.error().text().find("Authorization"), std::string::npos);
    EXPECT_EQ(result.error().text().find("secret"), std::string::npos);
    EXPECT_EQ(fake.request_count(), 0u);
}

// ---------------------------------------------------------------- account route and 401 fallback

// A fake OpenAI API, a fake account backend, and an account store in a temporary folder.
class AccountRouteTest : public ::testing::Test {
protected:
    // The order of these members matters, since members are initialised in the order they are
    // declared: env asks backend for its address and store_path is built from home, so backend and
    // home have to come first.
    FakeProviderServer openai;
    FakeProviderServer backend;
    dz::testing::TempDir home;
    dz::testing::ScopedEnv env{"VAVEVIV_CODEX_BASE_URL", backend.url("/backend-api/codex")};
    std::filesystem::path store_path = home / "accounts.json";

    // The API base is set to the fake's address, the same one the tests pass to the provider, so
    // the provider treats that fake as the OpenAI host.
    HttpProviderOptions options() {
        HttpProviderOptions o;
        o.hosts.openai_api_base = openai.url("/v1");
        // The path is copied into the closure, and each call opens a new store object on the same
        // file. A change made to the file during a request is therefore visible the next time the
        // provider asks for the store.
        o.account_store = [path = store_path] { return dz::infrastructure::CodexAccountStore(path); };
        return o;
    }

    // Writes one account and makes it active; active_id has to equal the account's id. The token
    // expires an hour from the real current time, 3'600'000 ms, so it still counts as valid while
    // the test runs.
    void sign_in() {
        dz::domain::types::ChatGptAccountStoreData data;
        dz::domain::types::ChatGptAccountCredentials account;
        account.id = "acct-1";
        account.label = "Work";
        account.account_id = "chatgpt-42";
        account.access_token = "account-token";
        account.refresh_token = "refresh-token";
        account.expires_at_ms = dz::plumbing::now_epoch_ms() + 3'600'000;
        data.accounts.push_back(account);
        data.active_id = "acct-1";
        ASSERT_TRUE(dz::infrastructure::CodexAccountStore(store_path).save_accounts_store(data));
    }

    // Builds a stream of two events. The completed event has an empty output array, so the text
    // can only come from the delta event.
    static std::string responses_stream(const std::string& text) {
        return "event: response.output_text.delta\ndata: " +
               Json{{"type", "response.output_text.delta"}, {"output_index", 0}, {"delta", text}}.dump() +
               "\n\nevent: response.completed\ndata: " +
               Json{{"type", "response.completed"}, {"response", {{"id", "r1"}, {"output", Json::array()}}}}.dump() +
               "\n\n";
    }
};

// The path under test: the key goes to the API, the API answers 401, and the same request is then
// sent to the account backend with the account's token. The caller sees only the second answer.
TEST_F(AccountRouteTest, RejectedKeyIsResentThroughTheSignedInAccount) {
    sign_in();
    openai.enqueue(FakeAnswer::json(401, R"({"error":"invalid key"})"));
    backend.enqueue(FakeAnswer::sse({responses_stream("from account")}));
    HttpProvider provider("openai", openai.url("/v1"), "not-a-secret-key", 120000, options());
    auto request = hello_request();
    request.prompt_cache_key = "session-7";
    auto result = provider.complete(request, std::nullopt);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->content, "from account");

    const auto sent = backend.requests();
    // The request is rebuilt for the other route: the token and account id come from the store,
    // and prompt_cache_key appears as the session_id header. Although hello_request sets a
    // temperature, the body for this route must not contain one.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].path, "/backend-api/codex/responses");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer account-token");
    EXPECT_EQ(sent[0].header("ChatGPT-Account-ID"), "chatgpt-42");
    EXPECT_EQ(sent[0].header("session_id"), "session-7");
    EXPECT_EQ(sent[0].header("originator"), "codex_cli");
    const auto body = Json::parse(sent[0].body);
    EXPECT_EQ(body["stream"], true);
    EXPECT_FALSE(body.contains("temperature"));
}

// An account is signed in and the API answers 401, as in the fallback test, but this key starts
// with sk-. The refusal must reach the caller unchanged, and the backend must see no request.
TEST_F(AccountRouteTest, SecretKeyGetsNoFallback) {
    sign_in();
    openai.enqueue(FakeAnswer::json(401, "bad key"));
    HttpProvider provider("openai", openai.url("/v1"), "sk-real-secret", 120000, options());
    auto result = provider.complete(hello_request(), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "HTTP 401: bad key");
    EXPECT_EQ(backend.request_count(), 0u);
}

TEST_F(AccountRouteTest, AccountRouteWithoutAnAccountAfterA401SaysSo) {
    sign_in();
    // The account disappears (signed out elsewhere) while the backend refuses its token.
    backend.on_request([path = store_path](const dz::testing::FakeRequest&) { std::filesystem::remove(path); });
    backend.enqueue(FakeAnswer::json(401, "token expired"));
    // Without a key and with an account signed in, the call goes straight to the backend, so the
    // API sees nothing. After the 401 the store is read again, finds no account, and that message
    // replaces the backend's own text.
    HttpProvider provider("openai", openai.url("/v1"), std::nullopt, 120000, options());
    auto result = provider.complete(hello_request(), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "HTTP 401: No active ChatGPT account is signed in.");
    EXPECT_EQ(openai.request_count(), 0u);
}

TEST_F(AccountRouteTest, RateLimitOnTheAccountRouteIsRecordedAndReturned) {
    sign_in();
    backend.enqueue(FakeAnswer::json(429, "slow down").with_header("retry-after", "7"));
    HttpProvider provider("openai-codex", openai.url("/v1"), std::nullopt, 120000, options());
    // Taken before the call, so the stored limit, which is counted from a moment during the call,
    // cannot lie below before + 7000. The header's 7 seconds become 7000 ms both in the error and
    // in the store.
    const auto before = dz::plumbing::now_epoch_ms();
    auto result = provider.complete(hello_request(), std::nullopt);
    ASSERT_FALSE(result);
    const auto* http = result.error().as<ProviderError::Http>();
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->status, 429);
    EXPECT_EQ(http->retry_after_ms, 7000u);
    // Opens the file through a new store object, which proves that the limit was saved to disk and
    // not merely kept by the provider.
    auto data = dz::infrastructure::CodexAccountStore(store_path).try_load_accounts_store();
    ASSERT_TRUE(data);
    ASSERT_EQ(data->accounts.size(), 1u);
    ASSERT_TRUE(data->accounts[0].limited_until_ms);
    EXPECT_GE(*data->accounts[0].limited_until_ms, before + 7000);
}

// Neither a key nor an account exists. The request still goes out on the key route, without an
// Authorization header, and the server's 401 comes back as it was because there is no account to
// fall back on.
TEST_F(AccountRouteTest, NoAccountMeansTheKeyRouteAndTheOriginalRefusal) {
    openai.enqueue(FakeAnswer::json(401, "no key"));
    HttpProvider provider("openai", openai.url("/v1"), std::nullopt, 120000, options());
    auto result = provider.complete(hello_request(), std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "HTTP 401: no key");
    EXPECT_EQ(backend.request_count(), 0u);
    ASSERT_EQ(openai.request_count(), 1u);
    EXPECT_EQ(openai.requests()[0].header("Authorization"), std::nullopt);
}

} // namespace
