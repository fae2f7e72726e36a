// ctest-labels: s24
// The loopback service's listener, reader, token and routes, and what it says about the
// machine, over real loopback connections.
#include <httplib.h>

#include <sys/wait.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/ondevice/OnDeviceModelStatus.hpp"
#include "ondevice/OnDeviceServiceTestSupport.hpp"

namespace {

using namespace vaveviv::core;
using namespace vaveviv::testing;
using Service = OnDevicePlaygroundService;

// Exercises the local HTTP service that lets worker processes use the on-device model, from its
// status texts to the handling of single connections. Tests that change the fixture's platform or
// limits do so before start() or before building a service, because the service is set up from
// them. Most network tests then write raw bytes, which lets them split, delay or leave out parts
// of a request. The parser and reader are also tested without a socket, and the last test runs the
// engine program against the service.
const Json kUnauthorized = errorBody("Unauthorized local model request", "unauthorized");

// Having an image creator at all is what makes the service report images as ready; this one never
// produces a picture.
struct NoPictures final : IImageCreator {
    std::optional<std::string> createPNG(const std::string&, std::stop_token) override {
        return std::nullopt;
    }
};

// ------------------------------------------------------------------------------------------
// Availability, models and environment

struct StatusCase {
    // Also becomes the test's name suffix, so it has to be unique and made of characters allowed
    // in a test name.
    const char* name;
    bool supported;
    std::optional<ModelAvailabilityState> state; // none: no model installed
    bool images;
    const char* status;
    const char* summary;
};

// Takes its parameter through the interface class because ServiceFixture already brings the test
// base class; TestWithParam would add a second one.
class AvailabilityTest : public ServiceFixture, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AvailabilityTest, StatusSummaryAndTags) {
    const auto& c = GetParam();
    platform.platformSupported = c.supported;
    if (c.state)
        model->setAvailability({*c.state, {}});
    else
        platform.model = nullptr;
    if (c.images) platform.images = std::make_shared<NoPictures>();
    // Built only after the platform is arranged. The answers below are read from the object
    // itself, so no connection is needed.
    Service standalone(platform);
    EXPECT_EQ(standalone.localTextModelStatus(), c.status);
    EXPECT_EQ(standalone.statusSummary(), c.summary);
    const auto models = standalone.availableModels();
    ASSERT_EQ(models.size(), 4u);
    // The tag is the status word after a fixed prefix, such as "on-device, unavailable", so a new
    // status needs no tag of its own.
    const std::string tag = std::string(c.status) == "ready"
                                ? "on-device, ready"
                                : std::string("on-device, ") + c.status;
    EXPECT_EQ(models[0].tags, (std::vector<std::string>{"recommended", tag}));
    EXPECT_EQ(models[1].tags, (std::vector<std::string>{"coding", tag}));
    EXPECT_EQ(models[2].tags, (std::vector<std::string>{"fast", tag}));
    EXPECT_EQ(models[0].detail,
              "FoundationModels LanguageModelSession \u00B7 16GB unified memory \u00B7 Private "
              "offline inference");
    const auto body = standalone.statusBody();
    EXPECT_EQ(body["status"], c.status);
    EXPECT_EQ(body["textReady"], std::string(c.status) == "ready");
    EXPECT_EQ(body["imageReady"], c.images);
    // 16 GiB in bytes (16 × 1073741824), the figure behind the "16 GB" in the texts.
    EXPECT_EQ(body["memoryBytes"], 17179869184ULL);
    // The key keeps its name on Linux too and carries the name of whatever system is running.
    EXPECT_EQ(body["macOS"], "Debian 13");
    EXPECT_EQ(body["summary"], c.summary);
}

// The "unsupported" case has a ready model on purpose: an unsupported platform outranks whatever
// the model says. In "noModel" the state is empty, so the platform has no model to ask.
INSTANTIATE_TEST_SUITE_P(
    Statuses, AvailabilityTest,
    ::testing::Values(
        StatusCase{"ready", true, ModelAvailabilityState::ready, false, "ready",
                   "Apple Intelligence ready on this computer (x86_64, 16 GB RAM)."},
        StatusCase{"readyWithImages", true, ModelAvailabilityState::ready, true, "ready",
                   "Apple Intelligence ready on this computer (x86_64, 16 GB RAM) \u00B7 Image "
                   "Playground ready."},
        StatusCase{"notEnabled", true, ModelAvailabilityState::notEnabled, false,
                   "enable-apple-intelligence",
                   "No on-device model file is chosen. Choose a GGUF model file in On-Device "
                   "Model Settings to run on-device models."},
        StatusCase{"notReady", true, ModelAvailabilityState::notReady, false,
                   "model-downloading-or-not-ready",
                   "The on-device model is loading or its file cannot be read (x86_64, 16 GB "
                   "RAM). On-Device Model Settings shows why."},
        StatusCase{"notEligible", true, ModelAvailabilityState::deviceNotEligible, false,
                   "device-not-eligible",
                   "This computer (x86_64) is not eligible for Apple Intelligence on-device "
                   "FoundationModels."},
        StatusCase{"unsupported", false, ModelAvailabilityState::ready, false, "requires-macos-26",
                   "Apple on-device FoundationModels requires macOS 26 or newer."},
        StatusCase{"noModel", true, std::nullopt, false, "unavailable",
                   "Apple on-device FoundationModels is currently unavailable on this computer."}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(OnDeviceFacts, MemoryRoundsHalvesUpAndTheSystemFactsAreRead) {
    EXPECT_EQ(Service::deviceMemoryGB(17179869184ULL), 16);
    EXPECT_EQ(Service::deviceMemoryGB(1610612736ULL), 2); // 1.5 GiB
    // One byte below the half rounds down, which together with the line above fixes the exact
    // turning point.
    EXPECT_EQ(Service::deviceMemoryGB(1610612735ULL), 1);
    const auto facts = readDeviceFacts();
    // These facts come from the machine running the test, so only their presence can be checked.
    EXPECT_FALSE(facts.arch.empty());
    EXPECT_GT(facts.memoryBytes, 0u);
    EXPECT_FALSE(facts.system.empty());
}

// The model window's view of the service the application owns: what the service says while
// it exists, and "unavailable" with no way to the settings once it is gone.
TEST(PlaygroundOnDeviceModel, ReadsTheServiceItIsGivenAndIsUnavailableWithoutIt) {
    Service::Platform platform;
    platform.platformSupported = false;
    int opened = 0;
    platform.settingsOpener = [&] { ++opened; };
    auto service = std::make_shared<Service>(std::move(platform));
    const PlaygroundOnDeviceModel status(service);
    EXPECT_EQ(status.localTextModelStatus(), "requires-macos-26");
    EXPECT_EQ(status.statusSummary(), service->statusSummary());
    // Fetched while the service exists and kept past its end, to show that the function does not
    // keep the service alive either.
    const auto open = status.settingsOpener();
    ASSERT_TRUE(open);
    open();
    EXPECT_EQ(opened, 1);

    // This is the last owning pointer, so the service is destroyed here. If the view shared
    // ownership, it would go on reporting "requires-macos-26" below.
    service.reset();
    EXPECT_EQ(status.localTextModelStatus(), "unavailable");
    EXPECT_EQ(status.statusSummary(), UnavailableOnDeviceModel().statusSummary());
    EXPECT_FALSE(status.settingsOpener());
    open(); // kept from before, it no longer reaches a service
    EXPECT_EQ(opened, 1);
}

TEST_F(ServiceFixture, WorkerEnvironmentCarriesTwinsAddressAndToken) {
    platform.model = nullptr;
    // The fixture's service is built again so that it sees the platform without a model.
    service = std::make_unique<Service>(platform);
    const auto environment = service->workerEnvironment();
    // Each of these six facts is published under two prefixes, and a worker may read either, so
    // the values must agree.
    for (const auto* name : {"DEVICE_ARCH", "DEVICE_MEMORY_BYTES", "DEVICE_MACOS",
                             "LOCAL_TEXT_STATUS", "LOCAL_TEXT_READY", "LOCAL_IMAGE_READY"})
        EXPECT_EQ(environment.at(std::string("TAVO_") + name),
                  environment.at(std::string("VAVEVIV_") + name));
    EXPECT_EQ(environment.at("VAVEVIV_DEVICE_ARCH"), "x86_64");
    EXPECT_EQ(environment.at("VAVEVIV_DEVICE_MEMORY_BYTES"), "17179869184");
    EXPECT_EQ(environment.at("VAVEVIV_DEVICE_MACOS"), "Debian 13");
    EXPECT_EQ(environment.at("VAVEVIV_LOCAL_TEXT_STATUS"), "unavailable");
    EXPECT_EQ(environment.at("VAVEVIV_LOCAL_TEXT_READY"), "0");
    EXPECT_EQ(environment.at("VAVEVIV_LOCAL_IMAGE_READY"), "0");
    // Six facts under two prefixes make 12, and the address and the token make 14.
    EXPECT_EQ(environment.size(), 14u);
    const auto& url = environment.at("VAVEVIV_LOCAL_MODEL_URL");
    // Only the shape is checked, since the port can differ from run to run.
    EXPECT_TRUE(Regex(R"(^http://127\.0\.0\.1:[0-9]+/v1$)").findFirst(url).has_value()) << url;
    EXPECT_NE(url, "http://127.0.0.1:11434/v1");
    // 48 hexadecimal digits stand for 24 random bytes.
    EXPECT_TRUE(
        Regex("^[0-9a-f]{48}$").findFirst(environment.at("VAVEVIV_LOCAL_MODEL_TOKEN")).has_value());
    // A second call reaches the same service with the same token.
    const auto again = service->workerEnvironment();
    EXPECT_EQ(again.at("VAVEVIV_LOCAL_MODEL_URL"), url);
    EXPECT_EQ(again.at("VAVEVIV_LOCAL_MODEL_TOKEN"), environment.at("VAVEVIV_LOCAL_MODEL_TOKEN"));
    // Two services draw two tokens.
    Service other(platform);
    EXPECT_NE(other.ensureServerStarted()->token, environment.at("VAVEVIV_LOCAL_MODEL_TOKEN"));
}

TEST_F(ServiceFixture, NoRandomSourceMeansNoServiceNeverAFixedToken) {
    // Reports failure without filling the buffer, as a random source that cannot deliver would.
    platform.random = [](std::span<std::uint8_t>) { return false; };
    service = std::make_unique<Service>(platform);
    EXPECT_FALSE(service->ensureServerStarted());
    const auto environment = service->workerEnvironment();
    EXPECT_FALSE(environment.contains("VAVEVIV_LOCAL_MODEL_URL"));
    EXPECT_FALSE(environment.contains("VAVEVIV_LOCAL_MODEL_TOKEN"));
    // The 12 device facts are still published; only the address and the token are left out, so a
    // worker can see that there is no service to call.
    EXPECT_EQ(environment.size(), 12u);
    // A header with nothing after "Bearer " has to be turned down even though the service holds no
    // token to compare it with.
    EXPECT_FALSE(service->isAuthorized({{"authorization", "Bearer "}}));
}

TEST_F(ServiceFixture, StoppedServiceRefusesConnectionsAndDoesNotRestart) {
    start();
    service->stop();
    RawClient client(port);
    // Any of three outcomes will do: the connection fails, the send fails, or the connection ends
    // without a reply. Which one occurs depends on how far the system lets a connection get.
    EXPECT_FALSE(client.connected() && client.send("GET /v1/status HTTP/1.1\r\n\r\n") &&
                 client.readToEnd().value_or("") != "");
    // Stopping is final: asking for the server again yields nothing instead of opening a new
    // listener.
    EXPECT_FALSE(service->ensureServerStarted());
}

// ------------------------------------------------------------------------------------------
// Reading requests

TEST(OnDeviceRequestParser, ParsesTheFirstCompleteRequest) {
    // One request packed with tolerated oddities: a lower-case method, doubled spaces, a line
    // without a colon, blanks around a header name and a repeated header. The method is
    // upper-cased, names are lower-cased and trimmed, the line without a colon is skipped and the
    // later X-A wins. Content-Length 3 takes "abc" and leaves "EXTRA" out.
    const auto parsed = Service::parseHTTPRequest(
        "get  /v1/models?x=1  HTTP/1.1\r\nNo colon here\r\n Content-LENGTH :\t3 \r\n"
        "X-A: 1\r\nx-a: 2\r\n\r\nabcEXTRA");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->method, "GET");
    EXPECT_EQ(parsed->path, "/v1/models?x=1");
    EXPECT_EQ(parsed->headers,
              (std::map<std::string, std::string>{{"content-length", "3"}, {"x-a", "2"}}));
    EXPECT_EQ(parsed->body, "abc");

    // An incomplete request and a malformed one give the same empty result, so a caller cannot
    // tell from it whether more bytes would help.
    for (const char* bytes : {
             "GET /a HTTP/1.1\r\nContent-Length: 4\r\n\r\nabc", // body not all there
             "GET /a HTTP/1.1\r\nContent-Length: x\r\n\r\n", // not a number
             "GET /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", // negative
             "GET /a HTTP/1.1\r\nContent-Length: \r\n\r\n", // empty
             "GET /a HTTP/1.1\r\nContent-Length: 8388609\r\n\r\n", // above the limit
             "GET\r\n\r\n", // one word
             "GET /a HTTP/1.1\r\nX: \xff\r\n\r\n", // not UTF-8
             "GET /a HTTP/1.1\r\n", // no blank line
         })
        EXPECT_FALSE(Service::parseHTTPRequest(bytes)) << bytes;
    // The protocol version may be missing, and a plus sign before the length is accepted.
    EXPECT_TRUE(Service::parseHTTPRequest("GET /a\r\nContent-Length: +0\r\n\r\n"));
}

TEST(OnDeviceRequestReader, FindsTheHeaderEndAcrossPiecesAndChecksTheTokenFirst) {
    // Stands in for the token check. The reader passes header names in lower case, so the lookup
    // must use lower case too.
    const auto allow = [](const auto& headers) { return headers.contains("authorization"); };
    using Step = HTTPRequestReader::Step;
    const std::string whole =
        "POST /x HTTP/1.1\r\nAuthorization: t\r\nContent-Length: 3\r\n\r\nabc";
    HTTPRequestReader bytewise(allow);
    // Stops one byte short of the end, so every piece before the last must ask for more.
    for (std::size_t i = 0; i + 1 < whole.size(); ++i)
        ASSERT_EQ(bytewise.feed(whole.substr(i, 1)), Step::needMore) << i;
    ASSERT_EQ(bytewise.feed(whole.substr(whole.size() - 1)), Step::complete);
    EXPECT_EQ(bytewise.request().body, "abc");

    HTTPRequestReader refused(allow);
    // The header end is split between its last two bytes, so the reader has to look back across
    // the join. Once it is found the refusal comes at once, although none of the 9000 announced
    // bytes has arrived.
    EXPECT_EQ(refused.feed("POST /x HTTP/1.1\r\nContent-Length: 9000\r\n\r"), Step::needMore);
    EXPECT_EQ(refused.feed("\n"), Step::unauthorized);

    HTTPRequestReader waiting(allow);
    EXPECT_EQ(waiting.feed("POST /x\r\nAuthorization: t\r\nExpect: 100-continue\r\n"
                           "Content-Length: 1\r\n\r\n"),
              Step::needMore);
    // Asking takes the notice away, so the interim reply can be sent only once per request.
    EXPECT_TRUE(waiting.takeContinue());
    EXPECT_FALSE(waiting.takeContinue());
    EXPECT_EQ(waiting.feed("x"), Step::complete);

    HTTPRequestReader headers(allow);
    // Exactly the limit without a header end is still allowed; the next byte is one too many.
    EXPECT_EQ(headers.feed(std::string(Service::kHeaderLimit, 'a')), Step::needMore);
    EXPECT_EQ(headers.feed("a"), Step::tooLarge);
}

// The result is the first non-empty piece between question marks, or the whole text if there is
// none. That is why "?a?b" gives "a" and a lone "?" stays as it is.
TEST(OnDeviceRequestParser, RoutePathDropsTheQuery) {
    EXPECT_EQ(Service::routePath("/v1/models?x=1"), "/v1/models");
    EXPECT_EQ(Service::routePath("/v1/models?"), "/v1/models");
    EXPECT_EQ(Service::routePath("/nope?secret"), "/nope");
    EXPECT_EQ(Service::routePath("?"), "?");
    EXPECT_EQ(Service::routePath("?a?b"), "a");
}

TEST(OnDeviceReplies, JsonReplyHeadAndLength) {
    const auto reply = Service::jsonResponse(500, {{"m", "\u00e9"}});
    // The length counts bytes, not characters: the body has nine characters, and the accented
    // letter takes two bytes in UTF-8, which makes 10.
    EXPECT_EQ(reply,
              "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json; "
              "charset=utf-8\r\nContent-Length: 10\r\nConnection: close\r\n\r\n{\"m\":\"\u00e9\"}");
    // A code without a phrase of its own gets the one for 500.
    EXPECT_EQ(Service::reasonPhrase(418), "Internal Server Error");
    EXPECT_EQ(Service::reasonPhrase(413), "Payload Too Large");
    EXPECT_EQ(Service::kEventStreamHead.size(), 111u);
}

TEST_F(ServiceFixture, RoutesAndTheirReplies) {
    platform.model = nullptr;
    start();
    auto models = request("GET", "/v1/models?x=1");
    EXPECT_EQ(models.status, 200);
    EXPECT_NE(models.head.find("Connection: close"), std::string::npos);
    const auto list = json(models);
    EXPECT_EQ(list["object"], "list");
    std::vector<std::string> ids;
    for (const auto& entry : list["data"]) ids.push_back(entry["id"]);
    // The order is part of the expectation, and the checks by index below depend on it.
    EXPECT_EQ(ids, (std::vector<std::string>{"apple-foundation-model", "apple-playground-coding",
                                             "apple-playground-fast", "apple-image-playground"}));
    EXPECT_EQ(list["data"][0]["owned_by"], "apple-on-device");
    EXPECT_EQ(list["data"][0]["context_length"], 4096);
    EXPECT_EQ(list["data"][0]["tags"], Json({"recommended", "on-device, unavailable"}));
    EXPECT_EQ(list["data"][3]["tags"], Json({"image-playground", "on-device, unavailable"}));

    // The lower-case method is accepted, while paths have to match exactly, as the list below
    // shows.
    const auto status = request("get", "/status");
    EXPECT_EQ(status.status, 200);
    EXPECT_EQ(json(status)["summary"],
              "Apple on-device FoundationModels is currently unavailable on this computer.");

    struct NotFound {
        const char* method;
        const char* path;
        const char* shown;
    };
    // A known path with the wrong method is answered 404 like an unknown one. Letter case, a
    // trailing slash and percent escapes are not evened out, and the path in the message leaves
    // out the query, so its contents are not echoed.
    for (const auto& c :
         {NotFound{"POST", "/v1/models", "/v1/models"}, NotFound{"POST", "/status", "/status"},
          NotFound{"GET", "/v1/chat/completions", "/v1/chat/completions"},
          NotFound{"GET", "/V1/models", "/V1/models"},
          NotFound{"GET", "/v1/models/", "/v1/models/"},
          NotFound{"GET", "/v1/%6dodels", "/v1/%6dodels"},
          NotFound{"GET", "/nope?secret=1", "/nope"}}) {
        const auto reply = request(c.method, c.path);
        EXPECT_EQ(reply.status, 404) << c.path;
        EXPECT_EQ(json(reply), errorBody(std::string("Not found: ") + c.shown, "not_found"));
    }
}

TEST_F(ServiceFixture, EveryRequestNeedsTheExactToken) {
    start();
    const std::string token = address.token;
    std::string changed = token;
    // Picks a letter other than the one already there, so the altered token differs whatever was
    // drawn.
    changed[10] = changed[10] == 'a' ? 'b' : 'a';
    // In order: no header, a lower-case scheme, one changed digit, one extra character, a second
    // space and an empty value. The scheme and the token are compared exactly.
    for (const std::string& header :
         {std::string(), "Authorization: bearer " + token + "\r\n",
          "Authorization: Bearer " + changed + "\r\n", "Authorization: Bearer " + token + "x\r\n",
          "Authorization: Bearer  " + token + "\r\n", std::string("Authorization:\r\n")}) {
        // The unknown path gets the same 401, so a caller without the token cannot find out which
        // routes exist.
        for (const char* path : {"/v1/models", "/nowhere"}) {
            const auto reply =
                splitReply(exchange("GET " + std::string(path) + " HTTP/1.1\r\n" + header + "\r\n")
                               .value_or(""));
            EXPECT_EQ(reply.status, 401) << header << path;
            EXPECT_EQ(json(reply), kUnauthorized);
        }
    }
    // Spaces and tabs around the value are not part of it.
    const auto spaced = splitReply(
        exchange("GET /v1/models HTTP/1.1\r\nAUTHORIZATION: \t Bearer " + token + " \t\r\n\r\n")
            .value_or(""));
    EXPECT_EQ(spaced.status, 200);
}

TEST_F(ServiceFixture, AnHTTPClientLibraryTalksToIt) {
    start();
    httplib::Client client("127.0.0.1", port);
    auto refused = client.Get("/v1/models");
    // True here means only that a reply arrived; the refusal itself is in the status.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto models = client.Get("/v1/models", {{"Authorization", "Bearer " + address.token}});
    ASSERT_TRUE(models);
    EXPECT_EQ(models->status, 200);
    // libcurl-style clients announce a body with Expect: 100-continue and wait for the go.
    auto chat = client.Post("/v1/chat/completions", {{"Authorization", "Bearer " + address.token}},
                            "[]", "application/json");
    ASSERT_TRUE(chat);
    // The body is valid JSON but not an object, which is enough to pass the token check and be
    // refused as a bad request.
    EXPECT_EQ(chat->status, 400);
}

TEST_F(ServiceFixture, PiecesAreJoinedAndExtraBytesIgnored) {
    start();
    RawClient client(port);
    const std::string whole = "POST /v1/chat/completions HTTP/1.1\r\n" + auth() +
                              "Content-Length: 2\r\n\r\n[]EXTRA BYTES";
    // Seven bytes at a time cut through the request line, the headers and the body at arbitrary
    // points. The last piece may be shorter, as substr stops at the end.
    for (std::size_t at = 0; at < whole.size(); at += 7) {
        ASSERT_TRUE(client.send(whole.substr(at, 7)));
    }
    const auto reply = splitReply(client.readToEnd().value_or(""));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(json(reply), errorBody("Invalid JSON body", "invalid_request_error"));
}

TEST_F(ServiceFixture, HeaderBlockLimitIsExact) {
    start();
    const std::string start = "GET /v1/models HTTP/1.1\r\nX: ";
    // Fills the header up to exactly the limit, with no header end in it yet. The string above
    // hides the fixture's start(), which is why that is called first.
    const std::string exact = start + std::string(Service::kHeaderLimit - start.size(), 'a');
    RawClient client(port);
    client.send(exact);
    // Still reading: a final piece completes the request.
    client.send("\r\n" + auth() + "\r\n");
    // The finished head is longer than the limit and is answered all the same: the limit stops a
    // head whose end has not been found.
    EXPECT_EQ(splitReply(client.readToEnd().value_or("")).status, 200);

    // One more byte without a header end is refused, although nothing in the request is wrong so
    // far.
    const auto over = splitReply(exchange(exact + "a").value_or(""));
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(json(over), errorBody("Payload too large", "payload_too_large"));
}

TEST_F(ServiceFixture, WholeRequestLimitIsExact) {
    start();
    const auto head = [&](std::size_t length) {
        return "POST /v1/chat/completions HTTP/1.1\r\n" + auth() +
               "Content-Length: " + std::to_string(length) + "\r\n\r\n";
    };
    // The smallest head is the same length for both lengths below.
    const auto headSize = head(1000000).size();
    const auto bodySize = Service::kRequestLimit - headSize;
    // The two brackets are part of the size, hence the 2 taken off the spaces.
    const std::string body = "[" + std::string(bodySize - 2, ' ') + "]";
    const auto exact = splitReply(exchange(head(bodySize) + body).value_or(""));
    EXPECT_EQ(exact.status, 400); // parsed: an array is not an object
    // The extra byte lies beyond the announced body, yet it counts towards the whole request and
    // takes it one over the limit.
    const auto over = splitReply(exchange(head(bodySize) + body + "x").value_or(""));
    EXPECT_EQ(over.status, 413);
}

TEST_F(ServiceFixture, RequestsNeverAnsweredCloseSilently) {
    start();
    // In order: a body cut short, a length that is not a number, a negative one, one above the
    // limit, a request line of one word, and a header that is not UTF-8. The last two carry no
    // token and still get no 401.
    for (const std::string& bytes :
         {"POST /v1/chat/completions HTTP/1.1\r\n" + auth() + "Content-Length: 10\r\n\r\n12345",
          "POST /v1/chat/completions HTTP/1.1\r\n" + auth() + "Content-Length: ten\r\n\r\n",
          "POST /v1/chat/completions HTTP/1.1\r\n" + auth() + "Content-Length: -1\r\n\r\n",
          "POST /v1/chat/completions HTTP/1.1\r\n" + auth() + "Content-Length: 8388609\r\n\r\n",
          std::string("GET\r\n\r\n"), std::string("GET /v1/models HTTP/1.1\r\nX: \xfe\r\n\r\n")}) {
        RawClient client(port);
        client.send(bytes);
        // Ends the client's side of the connection, which tells the service that the missing bytes
        // will never come.
        client.finishSending();
        // An empty string means that the connection was closed without a single byte of reply.
        EXPECT_EQ(client.readToEnd(), std::string()) << bytes;
    }
    // A bad length keeps the reader going until the buffer passes the whole-request limit.
    RawClient client(port);
    client.send("POST /v1/chat/completions HTTP/1.1\r\n" + auth() + "Content-Length: x\r\n\r\n");
    // Together with the head already sent, this takes the buffer past the limit, so the client
    // gets a 413 rather than silence.
    client.send(std::string(Service::kRequestLimit, ' '));
    EXPECT_EQ(splitReply(client.readToEnd().value_or("")).status, 413);
}

TEST_F(ServiceFixture, UnauthorisedBodiesAreNotWaitedForAndContinueIsSentOnce) {
    start();
    RawClient early(port);
    // Announces five million bytes and sends none; the refusal must come from the head alone.
    early.send("POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 5000000\r\n\r\n");
    const auto refused = splitReply(early.readToEnd().value_or(""));
    EXPECT_EQ(refused.status, 401);

    // A client that sends its whole body anyway still reads the refusal: the service drains
    // instead of resetting the connection.
    RawClient sending(port);
    // Two mebibytes, so that much of the body is probably still on its way when the refusal is
    // written.
    const std::string body(2 * 1024 * 1024, 'x');
    ASSERT_TRUE(sending.send("POST /v1/chat/completions HTTP/1.1\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body));
    sending.finishSending();
    EXPECT_EQ(splitReply(sending.readToEnd().value_or("")).status, 401);

    RawClient waiting(port);
    waiting.send("POST /v1/chat/completions HTTP/1.1\r\n" + auth() +
                 "Expect: 100-Continue\r\nContent-Length: 2\r\n\r\n");
    // Only the interim reply may arrive here, as the body has not been sent yet. The capital
    // letter in the request header does not matter.
    EXPECT_EQ(waiting.readUntil("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
    waiting.send("[");
    waiting.send("]");
    const auto reply = waiting.readToEnd().value_or("");
    // The final reply must come first in what is left; a second interim reply would stand before
    // it.
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400 Bad Request\r\n")) << reply;
}

// Waits, with a generous limit, until `holds` is true.
template <typename Condition> bool eventuallyWithin20Seconds(Condition holds) {
    // The steady clock is used so that a change of the system time cannot shorten or stretch the
    // wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holds() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // Checks once more after the loop, so a condition that became true right at the limit still
    // counts.
    return holds();
}

TEST_F(ServiceFixture, AuthorisedRequestsBeyondThePlacesAreClosedWithoutReply) {
    // Has to be set before start(), and matches the four connections opened below.
    limits.maxConnections = 4;
    start();
    std::vector<std::unique_ptr<RawClient>> open;
    for (int i = 0; i < 4; ++i) {
        open.push_back(std::make_unique<RawClient>(port));
        // An authorised head whose body is still to come holds its place.
        open.back()->send("GET /v1/models HTTP/1.1\r\n" + auth() + "Content-Length: 1\r\n\r\n");
    }
    // Without this wait the fifth client could be placed before one of the four, and the wrong
    // connection would be closed.
    ASSERT_TRUE(eventuallyWithin20Seconds([&] { return service->placedConnections() == 4; }));
    RawClient extra(port);
    extra.send("GET /v1/models HTTP/1.1\r\n" + auth() + "\r\n");
    EXPECT_EQ(extra.readToEnd(), std::string());
    // The others are still served.
    open[0]->send("x");
    EXPECT_EQ(splitReply(open[0]->readToEnd().value_or("")).status, 200);
}

// Local processes without the token that hold connections and trickle header bytes into
// them, reconnecting whenever they are closed, take none of the places: a tokened request is
// answered while every one of them is still connected (no deadline had to free anything).
TEST_F(ServiceFixture, TricklingClientsWithoutTheTokenCannotKeepATokenedRequestOut) {
    constexpr std::size_t kTricklers = 32;
    // Far longer than the test should need, so no connection is freed by running out of time.
    limits.headDeadline = std::chrono::seconds(60);
    start();
    const std::string head = "GET /v1/models HTTP/1.1\r\nX-Pad: ";
    std::mutex pacing;
    std::condition_variable stopped;
    // A plain bool is enough because it is read and written only while the mutex is held.
    bool stop = false;
    std::atomic<int> reconnects{0};
    // Bounded: one byte per connection a round, at most 400 rounds, and it ends with the test.
    std::thread trickle([&] {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (std::size_t i = 0; i < kTricklers; ++i) {
            clients.push_back(std::make_unique<RawClient>(port));
            clients.back()->send(head);
        }
        // Held during each round and released only inside the wait, which is where finish() gets
        // the chance to set the flag.
        std::unique_lock guard(pacing);
        for (int round = 0; round < 400 && !stop; ++round) {
            for (auto& client : clients) {
                // A failed send means that the service closed the connection. It is counted and
                // replaced, as a persistent client would do.
                if (client->send("a")) continue;
                ++reconnects;
                client = std::make_unique<RawClient>(port);
                client->send(head);
            }
            // Paces the rounds 25 ms apart but ends at once when told to stop; the predicate also
            // covers spurious wake-ups.
            stopped.wait_for(guard, std::chrono::milliseconds(25), [&] { return stop; });
        }
    });
    // Has to run on every way out: destroying a thread that has not been joined ends the whole
    // program. This is why the check below calls it before FAIL instead of using ASSERT.
    const auto finish = [&] {
        {
            std::lock_guard guard(pacing);
            stop = true;
        }
        stopped.notify_all();
        trickle.join();
    };
    if (!eventuallyWithin20Seconds([&] { return service->openConnections() >= kTricklers; })) {
        finish();
        FAIL() << "the trickling clients were not all accepted";
    }
    RawClient tokened(port);
    tokened.send("GET /v1/models HTTP/1.1\r\n" + auth() + "\r\n");
    const auto reply = tokened.readToEnd();
    // Taken before finish(), while the tricklers are still connected; afterwards their connections
    // are gone.
    const auto stillOpen = service->openConnections();
    finish();
    EXPECT_EQ(splitReply(reply.value_or("")).status, 200);
    EXPECT_GE(stillOpen, kTricklers);
    // No trickler was ever cut off, so the tokened request was not served by pushing one of them
    // out.
    EXPECT_EQ(reconnects, 0);
}

// A refusal gives the place back at once, though the refused client stays connected.
TEST_F(ServiceFixture, ARefusedConnectionHoldsNoPlace) {
    // With a single place, a refusal that kept it would shut out the second client.
    limits.maxConnections = 1;
    start();
    RawClient refused(port);
    refused.send("GET /v1/models HTTP/1.1\r\n\r\n");
    // Reads only as far as the error code and not to the end, so the refused client is still
    // connected when the next one arrives.
    EXPECT_NE(refused.readUntil("unauthorized").find("HTTP/1.1 401 "), std::string::npos);
    RawClient tokened(port);
    tokened.send("GET /v1/models HTTP/1.1\r\n" + auth() + "\r\n");
    EXPECT_EQ(splitReply(tokened.readToEnd().value_or("")).status, 200);
}

// When too many connections wait without a token, the oldest makes way for the new one.
TEST_F(ServiceFixture, TheOldestWaitingConnectionMakesWayForANewOne) {
    limits.maxWaiting = 3;
    // Keeps the head deadline out of play, so the closing seen below can only come from the limit
    // on waiting connections.
    limits.headDeadline = std::chrono::seconds(60);
    start();
    std::vector<std::unique_ptr<RawClient>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(std::make_unique<RawClient>(port));
        waiting.back()->send("GET /v1/models HTTP/1.1\r\n");
        // One at a time, so that the accept order is the order here.
        ASSERT_TRUE(eventuallyWithin20Seconds(
            [&] { return service->openConnections() == waiting.size(); }));
    }
    // The fourth connection is one more than may wait, so the first must go before this one has
    // shown its token.
    RawClient tokened(port);
    tokened.send("GET /v1/models HTTP/1.1\r\n" + auth() + "\r\n");
    EXPECT_EQ(splitReply(tokened.readToEnd().value_or("")).status, 200);
    EXPECT_EQ(waiting[0]->readToEnd(), std::string());
    // The younger ones are still read.
    waiting[2]->send(auth() + "\r\n");
    EXPECT_EQ(splitReply(waiting[2]->readToEnd().value_or("")).status, 200);
}

// A head must be complete soon after accept; an authorised request's body may take longer.
TEST_F(ServiceFixture, HeadsNotCompleteInTimeAreClosedWithoutReply) {
    limits.headDeadline = std::chrono::milliseconds(200);
    start();
    RawClient body(port);
    body.send("GET /v1/models HTTP/1.1\r\n" + auth() + "Content-Length: 1\r\n\r\n");
    // Waits until the authorised request has its place, so that it is past the head deadline
    // before the slow client starts.
    ASSERT_TRUE(eventuallyWithin20Seconds([&] { return service->placedConnections() == 1; }));
    RawClient slow(port);
    slow.send("GET /v1/models HTTP/1.1\r\n");
    slow.send("X-Pad: a");
    // The padding byte shows that sending a little more does not extend the time; the connection
    // ends with no reply.
    EXPECT_EQ(slow.readToEnd(), std::string());
    // Accepted earlier than the one just closed, and still waited for.
    body.send("x");
    EXPECT_EQ(splitReply(body.readToEnd().value_or("")).status, 200);
}

TEST_F(ServiceFixture, IncompleteRequestsAreClosedAtTheReadDeadline) {
    // This limit bounds the whole reading of a request, and the client below never finishes its
    // head.
    limits.readDeadline = std::chrono::milliseconds(50);
    start();
    RawClient client(port);
    client.send("GET /v1/models HTTP/1.1\r\n");
    EXPECT_EQ(client.readToEnd(), std::string());
}

} // namespace

#ifdef VAVEVIV_ENGINE_PATH
namespace {

// The engine's one-shot run on its on-device route reaches the service with the address and
// token it was given, and reports the service's refusal.
TEST_F(ServiceFixture, EngineRunReachesTheService) {
    // Without a model the service still listens and checks the token, but answers a chat request
    // with 503.
    platform.model = nullptr;
    start();
    TempFolder temp;
    std::filesystem::create_directories(temp / "home");
    std::filesystem::create_directories(temp / "workspace");
    // The run starts from an empty environment, so that only the variables listed here, and no
    // settings of the person testing, reach the engine. The quotes keep the paths and the token as
    // single shell words.
    const std::string command = "env -i HOME='" + temp / "home" +
                                "' PATH=/usr/bin:/bin VAVEVIV_OFFLINE_PRICING=1 "
                                "VAVEVIV_NO_HEARTBEAT=1 VAVEVIV_LOCAL_MODEL_URL='" +
                                address.baseURL + "' VAVEVIV_LOCAL_MODEL_TOKEN='" + address.token +
                                "' '" VAVEVIV_ENGINE_PATH "' --provider apple-playground --cwd '" +
                                temp / "workspace" + "' run hi 2>'" + temp / "stderr" + "' >'" +
                                temp / "stdout" + "'";
    const int status = std::system(command.c_str());
    // system() returns a wait status; the exit code in it means something only if the process
    // ended normally.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The engine reports the service's not-ready reply (as a provider failure).
    const auto output = readFile(temp / "stdout") + readFile(temp / "stderr");
    EXPECT_NE(output.find("HTTP 503"), std::string::npos) << output;
    std::string receipts;
    // Searches the whole home folder, so the test does not depend on where the engine keeps its
    // receipts.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp / "home"))
        if (entry.path().filename() == "receipts.jsonl") receipts = readFile(entry.path());
    // Must stop here when nothing was found, because pop_back on an empty string is undefined.
    ASSERT_FALSE(receipts.empty());
    // Drops the final newline, so that the search below finds the one before the last record. With
    // a single record there is none: rfind gives npos, adding 1 wraps to 0, and the whole text is
    // parsed.
    receipts.pop_back();
    const auto last = Json::parse(receipts.substr(receipts.rfind('\n') + 1));
    EXPECT_EQ(last["provider"], "apple-playground");
    EXPECT_EQ(last["model"], "apple-foundation-local");
    EXPECT_EQ(last["outcome"], "failed");
}

} // namespace
#endif
