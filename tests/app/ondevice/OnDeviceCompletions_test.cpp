// ctest-labels: s24
// Chat completions through the loopback service: intake, admission, computed and streamed
// replies, tool calls, time limits, pictures and failure classification, over the scripted
// local model and agent client.
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "ondevice/OnDeviceServiceTestSupport.hpp"

namespace {

using namespace vaveviv::core;
using namespace vaveviv::testing;
using Service = OnDevicePlaygroundService;
using GenErrorKind = GenError::Kind;

// Builds the smallest chat body the tests need. The extra pair of braces around the message makes
// "messages" an array with one object; with one pair fewer it would become an object with role and
// content as keys.
Json userChat(const std::string& text, bool stream = false) {
    return {{"model", "apple-playground-fast"},
            {"stream", stream},
            {"messages", {{{"role", "user"}, {"content", text}}}}};
}

// Both arguments are required, so a scripted agent fill has to supply path and content. The
// tagged-call tests use the same definition.
const Json kWriteFileTools = Json::parse(R"([
    {"type":"function","function":{"name":"write_file","description":"Write a file.",
        "parameters":{"properties":{"path":{"type":"string"},"content":{"type":"string"}},
                      "required":["path","content"]}}}])");

// The tools key is what brings the agent in: with the same service, a plain userChat goes straight
// to the model, while this body makes the agent choose between a tool and an answer first.
Json toolChat(const std::string& text, bool stream = false) {
    auto chat = userChat(text, stream);
    chat["tools"] = kWriteFileTools;
    return chat;
}

TEST_F(ServiceFixture, IntakeRefusesBadBodiesAndAModelThatIsNotReady) {
    start();
    // Three kinds of bad body share one reply: text that does not parse, an empty body, and JSON
    // whose top level is not an object, such as "[]" or 5. The last entry nests 600 arrays, so
    // deep input must end in the same 400 and not exhaust the parser.
    for (const std::string& body :
         {std::string("[]"), std::string("not json"), std::string(), std::string("5"),
          std::string(600, '[') + std::string(600, ']')}) {
        const auto reply = request("POST", "/v1/chat/completions", body);
        EXPECT_EQ(reply.status, 400) << body.substr(0, 10);
        EXPECT_EQ(json(reply), errorBody("Invalid JSON body", "invalid_request_error"));
    }
    // Changed after start(), so the service has to ask for the availability again at request time.
    // The empty object below passes the JSON check, which means the 503 comes from readiness and
    // not from the missing messages.
    model->setAvailability({ModelAvailabilityState::notReady, {}});
    const auto reply = chat(Json::object());
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(json(reply), errorBody("Apple on-device model is not ready "
                                     "(model-downloading-or-not-ready). The on-device model is "
                                     "loading or its file cannot be read (x86_64, 16 GB RAM). "
                                     "On-Device Model Settings shows why.",
                                     "model-downloading-or-not-ready"));
    // Neither kind of refusal may hold an inference slot, or a few bad requests would use up the
    // two that exist.
    EXPECT_EQ(service->activeInferences(), 0);
}

TEST_F(ServiceFixture, NoModelAndAnOldSystemAreNotReady) {
    // Set before start(), so the service comes up with no model at all and still has to answer
    // with a 503 and a reason.
    platform.model = nullptr;
    start();
    const auto reply = chat(Json::object());
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(json(reply),
              errorBody("Apple on-device model is not ready (unavailable). Apple on-device "
                        "FoundationModels is currently unavailable on this computer.",
                        "unavailable"));
    // The first service is torn down before the platform is altered. The model is then put back,
    // so the unsupported system is the only thing left that can cause the second refusal.
    service.reset();
    platform.model = model;
    platform.platformSupported = false;
    start();
    const auto old = chat(userChat("hi"));
    EXPECT_EQ(old.status, 503);
    EXPECT_EQ(json(old)["error"]["code"], "requires-macos-26");
}

TEST_F(ServiceFixture, ComputedAnswerWithUsage) {
    start();
    // A single string scripts a computed answer; a vector of strings, as in the streaming tests,
    // scripts successive snapshots of a growing text.
    model->add({"", std::string("0123456789")});
    // Instructions of the fast persona and the prompt are counted as the service sent them.
    const auto reply = chat(userChat("say it"));
    ASSERT_EQ(reply.status, 200);
    const auto body = json(reply);
    const auto sent = model->requests().at(0);
    const auto instructions = graphemeCount(sent.instructions);
    const auto prompt = graphemeCount(sent.prompt);
    // The anchors matter because findFirst looks for a match anywhere in the text; without them a
    // longer id with this pattern inside would pass.
    EXPECT_TRUE(
        Regex("^chatcmpl-apple-[0-9A-F]{8}-[0-9A-F]{3}$").findFirst(body["id"].get<std::string>()));
    EXPECT_EQ(body["object"], "chat.completion");
    EXPECT_EQ(body["model"], "apple-playground-fast");
    EXPECT_EQ(body["choices"][0]["message"],
              Json({{"role", "assistant"}, {"content", "0123456789"}}));
    EXPECT_EQ(body["choices"][0]["finish_reason"], "stop");
    EXPECT_EQ(body["usage"]["prompt_tokens"], estimatedTokens(instructions + prompt));
    // Ten characters give 2, as four characters count for one token and the rest is dropped: 10 /
    // 4 = 2.
    EXPECT_EQ(body["usage"]["completion_tokens"], 2);
    // The total is not the sum of the two figures above. It covers the prompt and the ten answer
    // characters but leaves the instructions out: a prompt of 30 characters would give (30 + 10) /
    // 4 = 10.
    EXPECT_EQ(body["usage"]["total_tokens"], (prompt + 10) / 4);
    EXPECT_EQ(service->activeInferences(), 0);
}

TEST_F(ServiceFixture, UnknownModelNamesAreEchoed) {
    start();
    model->add({"", std::string("ok")});
    // This local hides the fixture's request() helper for the rest of the test, so the body has to
    // be sent through chat().
    auto request = userChat("hi");
    request["model"] = "apple-foundation-local";
    EXPECT_EQ(json(chat(request))["model"], "apple-foundation-local");
}

TEST_F(ServiceFixture, LiveStreamSendsOnlyNewText) {
    start();
    // Snapshots are cumulative, and what goes out is the part beyond the text already sent.
    // "abcde" after "abc" sends "de"; "abXde" contradicts what the client has, so nothing is sent;
    // "abcdef" is measured against "abcde" again and sends "f".
    model->add({"", std::vector<std::string>{"abc", "abcde", "abXde", "abcdef"}});
    const auto reply = chat(userChat("go", true));
    ASSERT_EQ(reply.status, 200);
    // The constant ends with the blank line that closes an HTTP head, CR LF CR LF, and reply.head
    // comes without it, hence the four characters taken off.
    EXPECT_EQ(reply.head, std::string(Service::kEventStreamHead.substr(
                              0, Service::kEventStreamHead.size() - 4)));
    const auto chunks = events(reply.body);
    // One opening chunk, three with text, one with the finish reason and the closing marker. The
    // rewritten snapshot adds no empty chunk of its own.
    ASSERT_EQ(chunks.size(), 6u) << reply.body;
    EXPECT_EQ(chunks[0]["choices"][0]["delta"], Json({{"role", "assistant"}, {"content", ""}}));
    std::vector<std::string> deltas;
    for (std::size_t i = 1; i < 4; ++i)
        deltas.push_back(chunks[i]["choices"][0]["delta"]["content"]);
    EXPECT_EQ(deltas, (std::vector<std::string>{"abc", "de", "f"}));
    EXPECT_EQ(chunks[4]["choices"][0]["finish_reason"], "stop");
    EXPECT_EQ(chunks[4]["choices"][0]["delta"], Json::object());
    // Usage counts the final text, not the chunks: "abcdef" has six characters, and 6 / 4 rounds
    // down to 1.
    EXPECT_EQ(chunks[4]["usage"]["completion_tokens"], 1);
    EXPECT_EQ(chunks[5], "[DONE]");
    EXPECT_EQ(service->activeInferences(), 0);
}

TEST_F(ServiceFixture, StreamErrorsArriveAsAnEventAfterTheOpening) {
    start();
    model->add({"", GenError::of(GenErrorKind::guardrailViolation)});
    const auto reply = chat(userChat("go", true));
    // The head is sent before the model fails, so the status can no longer change. The same
    // guardrail failure gives a 400 when it is classified for a computed reply.
    EXPECT_EQ(reply.status, 200);
    const auto chunks = events(reply.body);
    // Opening, error, closing marker: a failed stream carries no chunk with a finish reason.
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0]["choices"][0]["delta"]["content"], "");
    EXPECT_EQ(chunks[1]["error"]["code"], "content_filter");
    EXPECT_EQ(chunks[2], "[DONE]");
}

TEST_F(ServiceFixture, AStalledStreamIsEndedByTheWatchdog) {
    start();
    // The hour passes on the test clock, not in real time, so the model stays stuck until the
    // clock is advanced or it is told to stop.
    model->add({"", std::vector<std::string>{"never"}, {.hang = std::chrono::hours(1)}});
    // A raw connection is needed because chat() returns only with the complete reply, while this
    // test has to act when the stream is open but unfinished.
    RawClient client(port);
    const auto body = userChat("go", true).dump();
    client.send("POST /v1/chat/completions HTTP/1.1\r\n" + auth() +
                "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    // The first "data: " proves that the stream has opened, so the timeout must arrive as an event
    // and not as a 504.
    client.readUntil("data: ");
    // The model's hang and the watchdog are both waiting on the clock.
    ASSERT_TRUE(clock->waitForSleeps(2));
    // Far enough to pass the service's time limit, yet well short of the model's hour, so only the
    // watchdog can end the stream. Advancing before both waits exist could leave one of them
    // counting from the later time.
    clock->advance(std::chrono::seconds(121));
    // A failed read becomes an empty body. The size check that follows then stops the test before
    // chunks.size() - 2 could wrap below zero.
    const auto chunks = events(client.readToEnd().value_or(""));
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[chunks.size() - 2],
              errorBody("Apple on-device model timed out. Try a shorter instruction.",
                        "on_device_timeout"));
    EXPECT_EQ(chunks.back(), "[DONE]");
    EXPECT_TRUE(model->requests().at(0).stopped);
    // The client can see the end of the stream before the service has given the slot back, so the
    // count is polled for up to 20 seconds and not read once.
    EXPECT_TRUE(eventually([&] { return service->activeInferences() == 0; }, std::chrono::seconds(20)));
}

TEST_F(ServiceFixture, AComputedAnswerPastTheLimitTimesOut) {
    start();
    model->add({"", std::string("late"), {.hang = std::chrono::hours(1)}});
    // chat() blocks until the reply is there, so it runs on its own thread and leaves this one
    // free to move the clock.
    auto pending = std::async(std::launch::async, [&] { return chat(userChat("go")); });
    // The two waits are the model's hang and the request's time limit, as in the streamed case.
    ASSERT_TRUE(clock->waitForSleeps(2));
    clock->advance(std::chrono::seconds(121));
    const auto reply = pending.get();
    // Nothing has been sent when the limit strikes, so a computed reply can still carry the real
    // status, unlike a stream.
    EXPECT_EQ(reply.status, 504);
    EXPECT_EQ(json(reply)["error"]["code"], "on_device_timeout");
    EXPECT_EQ(service->activeInferences(), 0);
}

TEST_F(ServiceFixture, AClientLeavingStopsTheModelAndFreesTheSlot) {
    start();
    model->add({"", std::vector<std::string>{"never"}, {.hang = std::chrono::hours(1)}});
    {
        // The inner block ends this client's life. Its destruction is the client leaving, with the
        // stream opened and unfinished.
        RawClient client(port);
        const auto body = userChat("go", true).dump();
        client.send("POST /v1/chat/completions HTTP/1.1\r\n" + auth() +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        client.readUntil("data: ");
        // Waiting for both sleeps makes sure that the model is already running when the client
        // goes away; otherwise the test might only cover a request that had not begun.
        ASSERT_TRUE(clock->waitForSleeps(2));
    }
    // The clock is not advanced in this test, so neither the time limit nor the end of the hang
    // can free the slot. Only noticing the lost connection can.
    EXPECT_TRUE(eventually([&] { return service->activeInferences() == 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(model->requests().at(0).stopped);
}

TEST_F(ServiceFixture, AThirdRequestIsRefusedWhileTwoRun) {
    start();
    // One scripted entry serves both accepted requests. Five seconds is less than the time limit,
    // so both finish normally once the clock has moved that far.
    model->add({"slow", std::string("done"), {.hang = std::chrono::seconds(5)}});
    auto first = std::async(std::launch::async, [&] { return chat(userChat("slow one")); });
    auto second = std::async(std::launch::async, [&] { return chat(userChat("slow two")); });
    ASSERT_TRUE(clock->waitForSleeps(4)); // two model calls and their two timers
    EXPECT_EQ(service->activeInferences(), 2);
    // Called on the test's own thread with the clock standing still: it can return only if the
    // request is refused at once. A request queued behind the other two would block here.
    const auto third = chat(userChat("slow three"));
    EXPECT_EQ(third.status, 429);
    EXPECT_EQ(json(third),
              errorBody("Apple on-device model is busy. Retry shortly.", "rate_limit_exceeded"));
    // The refused request must not change the count, neither taking a slot nor releasing one it
    // did not get.
    EXPECT_EQ(service->activeInferences(), 2);
    clock->advance(std::chrono::seconds(5));
    // Both replies are collected before the count is read again, so the final zero covers two
    // finished requests.
    EXPECT_EQ(first.get().status, 200);
    EXPECT_EQ(second.get().status, 200);
    EXPECT_EQ(service->activeInferences(), 0);
}

TEST_F(ServiceFixture, TaggedToolCallsWhenTheAgentIsOff) {
    // The variable has to be in place before start(). With it, the tools request goes to the
    // model, and the call is read from the tagged text of the answer.
    platform.environment["VAVEVIV_ONDEVICE_ADAPTER"] = "legacy";
    start();
    model->add({"", std::string("Sure.\n<tool_call>{\"name\":\"write_file\",\"arguments\":"
                                "{\"path\":\"a\",\"content\":\"b\"}}</tool_call>")});
    const auto reply = chat(toolChat("make a"));
    ASSERT_EQ(reply.status, 200);
    const auto message = json(reply)["choices"][0]["message"];
    // The text before the tag is kept as the message, without the line break that separated the
    // two.
    EXPECT_EQ(message["content"], "Sure.");
    EXPECT_EQ(message["tool_calls"][0]["function"]["name"], "write_file");
    // Arguments travel as a JSON string, not as an object, and are written anew with sorted keys:
    // the model gave path first, the reply has content first.
    EXPECT_EQ(message["tool_calls"][0]["function"]["arguments"], R"({"content":"b","path":"a"})");
    EXPECT_EQ(json(reply)["choices"][0]["finish_reason"], "tool_calls");
    // The same, asked as a stream, is computed first and sent in one piece.
    const auto streamed = chat(toolChat("make a", true));
    const auto chunks = events(streamed.body);
    // Text, tool call, finish reason and closing marker. The text comes whole in the first chunk,
    // where a live stream would open with an empty one.
    ASSERT_EQ(chunks.size(), 4u) << streamed.body;
    EXPECT_EQ(chunks[0]["choices"][0]["delta"],
              Json({{"role", "assistant"}, {"content", "Sure."}}));
    EXPECT_EQ(chunks[1]["choices"][0]["delta"]["tool_calls"][0]["index"], 0);
    EXPECT_EQ(chunks[2]["choices"][0]["finish_reason"], "tool_calls");
    EXPECT_EQ(chunks[3], "[DONE]");
}

TEST_F(ServiceFixture, AgentToolCallPlainAndStreamed) {
    start();
    for (const bool stream : {false, true}) {
        // The choice and the arguments are scripted again in each pass, one set for the plain
        // reply and one for the stream.
        agent->onChoose("write_file");
        agent->onFill(Json{{"path", "a.txt"}, {"content", "x"}});
        const auto reply = chat(toolChat("make a.txt", stream));
        ASSERT_EQ(reply.status, 200);
        // Points into parsed, which is declared outside the branches so that the checks after them
        // still have a living object to read.
        const Json* call = nullptr;
        Json parsed;
        if (!stream) {
            parsed = json(reply);
            // An agent call has no accompanying text, so content is null here, while a tagged call
            // keeps the words before the tag.
            EXPECT_TRUE(parsed["choices"][0]["message"]["content"].is_null());
            EXPECT_EQ(parsed["choices"][0]["finish_reason"], "tool_calls");
            call = &parsed["choices"][0]["message"]["tool_calls"][0];
        } else {
            const auto chunks = events(reply.body);
            ASSERT_EQ(chunks.size(), 3u) << reply.body;
            // A copy, because chunks ends with this branch and a pointer into it would dangle in
            // the shared checks below.
            parsed = chunks[0]["choices"][0]["delta"]["tool_calls"][0];
            EXPECT_EQ(parsed["index"], 0);
            call = &parsed;
            const auto& usage = chunks[1]["usage"];
            EXPECT_EQ(usage["completion_tokens"], 1);
            EXPECT_EQ(usage["total_tokens"], usage["prompt_tokens"].get<int>() + 1);
            EXPECT_EQ(chunks[1]["choices"][0]["finish_reason"], "tool_calls");
        }
        EXPECT_EQ((*call)["type"], "function");
        EXPECT_TRUE(Regex("^call_[0-9A-F]{16}$").findFirst((*call)["id"].get<std::string>()));
        EXPECT_EQ((*call)["function"]["arguments"], R"({"content":"x","path":"a.txt"})");
    }
    // The agent alone produced both calls; the model took no request in either pass.
    EXPECT_TRUE(model->requests().empty());
}

TEST_F(ServiceFixture, AgentAnswerStreamsAndAnUndecidedAgentFallsBack) {
    start();
    agent->onChoose("answer");
    model->add({"", std::vector<std::string>{"Hel", "Hello"}, {}, 1});
    const auto answered = chat(toolChat("hello there", true));
    const auto chunks = events(answered.body);
    // Opening, "Hel", "lo", finish reason and closing marker: once the agent chooses to answer,
    // the reply is streamed live even though tools were offered.
    ASSERT_EQ(chunks.size(), 5u) << answered.body;
    EXPECT_EQ(chunks[2]["choices"][0]["delta"]["content"], "lo");
    EXPECT_EQ(model->requests().at(0).operation, "stream");

    // An agent that cannot decide is no error for the client. The request moves on to the model,
    // whose tagged text supplies the call.
    agent->failNext("choose", OnDeviceAgentError::adapterUnavailable("no idea"));
    model->add({"", std::string("<tool_call>{\"name\":\"write_file\",\"args\":{}}</tool_call>")});
    const auto fallback = json(chat(toolChat("make it")));
    EXPECT_EQ(fallback["choices"][0]["message"]["tool_calls"][0]["function"]["arguments"], "{}");

    // An overflow, unlike an undecided agent, does not fall back to the model. Three are queued so
    // that repeated attempts to choose meet the same failure, and the client gets the 400.
    agent->failNext("choose", OnDeviceAgentError::contextOverflow());
    agent->failNext("choose", OnDeviceAgentError::contextOverflow());
    agent->failNext("choose", OnDeviceAgentError::contextOverflow());
    const auto overflow = chat(toolChat("make it"));
    EXPECT_EQ(overflow.status, 400);
    EXPECT_EQ(json(overflow)["error"]["code"], "context_length_exceeded");
    EXPECT_EQ(service->activeInferences(), 0);
}

// ------------------------------------------------------------------------------------------
// Failure classification

struct ClassCase {
    // Becomes the last part of the test's name, so it must be unique and use only letters, digits
    // and underscores.
    const char* name;
    // Takes the three sorts of failure used in the rows: errors of the agent, errors of the model,
    // and a plain InferenceError for the service's own time limit.
    InferenceFailure failure;
    int status;
    const char* code;
    const char* message;
};

class ClassifyTest : public ::testing::TestWithParam<ClassCase> {};

TEST_P(ClassifyTest, EveryRowHasItsReply) {
    const auto& c = GetParam();
    // Called on the class itself, so the table needs no running service, model or clock.
    const auto classified = Service::classifyFailure(c.failure);
    EXPECT_EQ(classified.status, c.status);
    EXPECT_EQ(classified.code, c.code);
    EXPECT_EQ(classified.message, c.message);
}

// Several causes share a reply on purpose of the table: both timeouts, guardrail and refusal, rate
// and concurrent. The two overflows share status and code but not the text, as only the agent's
// says that condensing was tried. Unlisted causes end as a 500 with their own text appended.
INSTANTIATE_TEST_SUITE_P(
    Rows, ClassifyTest,
    ::testing::Values(
        ClassCase{"agentTimeout", OnDeviceAgentError::timedOut(), 504, "on_device_timeout",
                  "Apple on-device model timed out. Try a shorter instruction."},
        ClassCase{"agentOverflow", OnDeviceAgentError::contextOverflow(), 400,
                  "context_length_exceeded",
                  "The request exceeds Apple's on-device context window (about 4,096 tokens) "
                  "even after condensing. Shorten the instruction or start a new session."},
        ClassCase{"limit", InferenceError{}, 504, "on_device_timeout",
                  "Apple on-device model timed out. Try a shorter instruction."},
        ClassCase{"context", GenError::of(GenErrorKind::exceededContextWindowSize), 400,
                  "context_length_exceeded",
                  "The request exceeds Apple's on-device context window (about 4,096 tokens). "
                  "Shorten the instruction or start a new session."},
        ClassCase{"assets", GenError::of(GenErrorKind::assetsUnavailable), 503,
                  "model-downloading-or-not-ready",
                  "Apple on-device model assets are unavailable. Check On-Device Model "
                  "Settings."},
        ClassCase{"guardrail", GenError::of(GenErrorKind::guardrailViolation), 400,
                  "content_filter",
                  "Apple's on-device safety guardrails declined this request. Rephrase the "
                  "instruction."},
        ClassCase{"refusal", GenError::of(GenErrorKind::refusal), 400, "content_filter",
                  "Apple's on-device safety guardrails declined this request. Rephrase the "
                  "instruction."},
        ClassCase{"language", GenError::of(GenErrorKind::unsupportedLanguageOrLocale), 400,
                  "unsupported_language",
                  "Apple's on-device model does not support this language or locale."},
        ClassCase{"rate", GenError::of(GenErrorKind::rateLimited), 429, "rate_limit_exceeded",
                  "Apple on-device model is busy. Retry shortly."},
        ClassCase{"concurrent", GenError::of(GenErrorKind::concurrentRequests), 429,
                  "rate_limit_exceeded", "Apple on-device model is busy. Retry shortly."},
        ClassCase{"other", GenError::other("disk on fire"), 500, "on_device_inference_failed",
                  "Apple FoundationModels inference error: disk on fire"},
        ClassCase{"adapter", OnDeviceAgentError::adapterUnavailable("no route"), 500,
                  "on_device_inference_failed",
                  "Apple FoundationModels inference error: no route"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(OnDeviceClassify, AnOldSystemTurnsModelErrorsIntoInferenceFailures) {
    // The second argument says whether the system is supported. With false, a refusal loses its
    // 400 and content_filter and becomes a general 500.
    const auto classified = Service::classifyFailure(GenError::of(GenErrorKind::refusal), false);
    EXPECT_EQ(classified.status, 500);
    EXPECT_EQ(classified.code, "on_device_inference_failed");
    // The time limit belongs to the service and not to the model, so it stays a 504 on an old
    // system too.
    EXPECT_EQ(Service::classifyFailure(InferenceError{}, false).status, 504);
}

// ------------------------------------------------------------------------------------------
// Pictures

struct ScriptedPictures final : IImageCreator {
    // Succeeds at once and ignores the stop token, so the picture tests depend only on where the
    // file goes and what the reply says.
    std::optional<std::string> createPNG(const std::string& subject, std::stop_token) override {
        asked.push_back(subject);
        // The length is given explicitly: byte 0x89, the letters PNG, CR and LF make six. This is
        // only the start of a PNG signature, so the reply cannot depend on a picture that decodes.
        return std::string("\x89PNG\r\n", 6);
    }
    std::vector<std::string> asked;
};

struct PictureTest : ServiceFixture {
    TempFolder temp;
    std::shared_ptr<ScriptedPictures> pictures = std::make_shared<ScriptedPictures>();
    // Runs before the test body, so the folders and variables are ready when the test calls
    // start(). Both locations lie inside the temporary folder, which keeps the tests away from the
    // user's real runtime and temporary directories.
    PictureTest() {
        platform.images = pictures;
        ::mkdir((temp / "run").c_str(), 0700);
        platform.environment["XDG_RUNTIME_DIR"] = temp / "run";
        platform.environment["TMPDIR"] = temp.path();
    }
    Json imageChat(bool stream = false) {
        auto request = userChat("/image a red fox", stream);
        request["model"] = "apple-image-playground";
        return request;
    }
};

std::string noticePath(const std::string& content) {
    const std::string head = "![Generated with Apple Image Playground](";
    if (!content.starts_with(head)) return {};
    // The path runs from the end of the head to the first closing parenthesis, so it must not
    // contain one. The head has 41 characters: with "/t/a.png" the parenthesis is at 49, and 49 -
    // 41 = 8 characters are taken.
    return content.substr(head.size(), content.find(')') - head.size());
}

TEST_F(PictureTest, PictureHeadsTheReplyFromAPrivateFile) {
    start();
    model->add({"", std::string("A fox.")});
    const auto content =
        json(chat(imageChat()))["choices"][0]["message"]["content"].get<std::string>();
    const auto path = noticePath(content);
    ASSERT_FALSE(path.empty()) << content;
    EXPECT_TRUE(content.ends_with(")\n\nA fox."));
    EXPECT_EQ(std::filesystem::path(path).parent_path(), temp / "run/vavevivcode");
    EXPECT_TRUE(Regex("/playground-[0-9A-F]{8}\\.png$").findFirst(path));
    // The word struct is required, because stat is also the name of a function and would hide the
    // type.
    struct stat file {
    }, folder{};
    // lstat reports a link itself and not its target, so a link in place of the file or folder
    // would show up in the mode.
    ASSERT_EQ(::lstat(path.c_str(), &file), 0);
    ASSERT_EQ(::lstat((temp / "run/vavevivcode").c_str(), &folder), 0);
    // The mask also covers the setuid, setgid and sticky bits, so the mode must be exactly read
    // and write for the owner and nothing else.
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    // The subject is the user's text as sent, with the command word still in it. Checked before
    // the second chat, which adds another entry.
    EXPECT_EQ(pictures->asked, std::vector<std::string>{"/image a red fox"});

    // Streamed, the opening chunk carries the notice and the blank line.
    model->add({"", std::vector<std::string>{"Fox"}});
    const auto chunks = events(chat(imageChat(true)).body);
    const auto opening = chunks.at(0)["choices"][0]["delta"]["content"].get<std::string>();
    EXPECT_FALSE(noticePath(opening).empty());
    EXPECT_TRUE(opening.ends_with(")\n\n"));
}

TEST_F(PictureTest, APlantedLinkIsNotFollowed) {
    ::mkdir((temp / "elsewhere").c_str(), 0700);
    // The link takes the exact place where the service would make its folder, and it is there
    // before start().
    std::filesystem::create_directory_symlink(temp / "elsewhere", temp / "run/vavevivcode");
    start();
    model->add({"", std::string("A fox.")});
    const auto content =
        json(chat(imageChat()))["choices"][0]["message"]["content"].get<std::string>();
    const auto path = noticePath(content);
    ASSERT_FALSE(path.empty());
    // Nothing may be written through the link. The picture goes to a separate folder under TMPDIR
    // instead, and the reply still has its notice.
    EXPECT_TRUE(std::filesystem::is_empty(temp / "elsewhere"));
    EXPECT_TRUE(path.starts_with(temp / "vavevivcode-")) << path;
}

TEST_F(PictureTest, AFailedWriteGivesNoNotice) {
    start();
    const auto folder = service->picturesFolder();
    ASSERT_TRUE(folder);
    // Removes the folder after the service has settled on it, so the write has nowhere to go. The
    // call works on an empty directory only, which holds here because no picture has been made
    // yet.
    std::filesystem::remove(*folder);
    model->add({"", std::string("A fox.")});
    // The reply is the model's text alone, without the notice and without the blank line that
    // would follow it.
    EXPECT_EQ(json(chat(imageChat()))["choices"][0]["message"]["content"], "A fox.");
}

} // namespace
