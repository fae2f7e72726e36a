// ctest-labels: s24
// ctest-fixtures-required: ondevice_tiny_model
// The on-device model over the real node-llama-cpp helper and the generated model: availability
// words, answers through the agent's client, overflow, cancel, crash and restart, and the
// helper's environment. Skipped (with the reason) where the helper's package is not installed.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/ondevice/NodeLlamaHelperModel.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterModelClient.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceModelSettings.hpp"

namespace vaveviv::core {
namespace {

using namespace std::chrono_literals;
using testing::TempFolder;

// This path and the next come from macros that the build has to define; without them the file does
// not compile.
constexpr const char* kHelperFolder = VAVEVIV_ONDEVICE_HELPER_DIR;
constexpr const char* kTinyModel = VAVEVIV_TINY_MODEL;
constexpr const char* kNode = "/usr/bin/node";

// An empty result means the tests can run; anything else is the text shown for the skip. The
// package's own package.json serves as the sign that it is installed.
std::string helperMissingReason() {
    if (!isExecutableFile(kNode)) return std::string("no Node.js at ") + kNode;
    if (!fileExists(std::string(kHelperFolder) + "/node_modules/node-llama-cpp/package.json"))
        return "the on-device helper's packages are not installed (run `npm ci "
               "--ignore-scripts` in native/ondevice-helper, as scripts/install-deps.sh does)";
    return {};
}

class NodeLlamaHelperModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running. A missing package is only
        // skipped, but a missing model file fails, because a required ctest fixture has to provide
        // it.
        if (auto why = helperMissingReason(); !why.empty()) GTEST_SKIP() << "Skipped: " << why;
        ASSERT_TRUE(fileExists(kTinyModel)) << kTinyModel;
    }

    NodeLlamaHelperModel::Options options() const {
        NodeLlamaHelperModel::Options options;
        options.node = kNode;
        options.helperFolder = kHelperFolder;
        // 2^34 bytes is 16 GiB. Fixing the figure keeps the memory check independent of the
        // machine running the tests; one row of the availability table lowers it to 1024 bytes to
        // force a refusal.
        options.memoryBytes = 1ull << 34;
        options.threads = 1;
        options.environment = {{"PATH", "/usr/bin:/bin"}, {"HOME", home_.path()}, {"LANG", "C"}};
        // With no interval a dead helper may be started again at once, which the restart after a
        // kill relies on. Tests that need to see the waiting state set an hour instead.
        options.restartInterval = 0ms;
        return options;
    }

    std::shared_ptr<NodeLlamaHelperModel> model(const std::string& path) const {
        return modelWith(options(), path);
    }

    static std::shared_ptr<NodeLlamaHelperModel> modelWith(NodeLlamaHelperModel::Options options,
                                                           const std::string& path) {
        auto made = std::make_shared<NodeLlamaHelperModel>(std::move(options));
        made->setModelPath(path);
        return made;
    }

    // Asks until the state is no longer a passing one (loading, restarting), for up to 30 s.
    static ModelAvailability settled(NodeLlamaHelperModel& model) {
        // After 30 s the last state is returned even if it is still a passing one, so a hung
        // helper shows up as a failed check in the caller and not as an endless test.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        auto now = model.availability();
        // The state alone cannot tell a passing condition from a final one: a missing file is
        // notReady too and will stay so. The reason text decides, and it must match the model's
        // wording exactly; if that changes, settled() returns too early and its callers see
        // notReady.
        const auto passing = [](const ModelAvailability& availability) {
            return availability.state == ModelAvailabilityState::notReady &&
                   (availability.reason == "The model is loading." ||
                    availability.reason == "The model helper is restarting.");
        };
        while (passing(now) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            now = model.availability();
        }
        return now;
    }

    // Waits until a call has been sent to the helper.
    static bool inFlight(const NodeLlamaHelperModel& model) {
        // False means that nothing was sent within 30 s. Callers assert on the result, since a
        // cancel or kill sent before the call is under way would test something else.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (model.callsInFlight() == 0) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    // Each test gets its own fixture and so its own home folder. The models are locals of the test
    // body, so a test's own references to them are gone before the folder is.
    TempFolder home_;
};

TEST_F(NodeLlamaHelperModelTest, AvailabilityWordsFollowTheModelFile) {
    TempFolder folder;
    // A regular file of 1024 zero bytes passes the checks on the path and reaches the loader,
    // which then rejects its content.
    testing::writeFile(folder / "zeros.gguf", std::string(1024, '\0'));
    auto tooSmall = options();
    tooSmall.memoryBytes = 1024;
    auto noNode = options();
    noNode.node = folder / "no-node";
    struct Row {
        const char* name;
        NodeLlamaHelperModel::Options options;
        std::string path;
        ModelAvailabilityState state;
        // Only a part of the reason is compared. An empty string is found at position 0 of any
        // text, so rows with "" accept whatever reason is given.
        std::string reasonHas;
    };
    const Row rows[] = {
        {"none configured", options(), "", ModelAvailabilityState::notEnabled, ""},
        {"missing file", options(), "/nonexistent.gguf", ModelAvailabilityState::notReady,
         "missing"},
        {"relative path", options(), "tiny-llama.gguf", ModelAvailabilityState::notReady,
         "missing"},
        {"a folder", options(), folder.path(), ModelAvailabilityState::notReady, "regular file"},
        {"larger than memory", tooSmall, kTinyModel, ModelAvailabilityState::deviceNotEligible,
         "memory"},
        {"no node", noNode, kTinyModel, ModelAvailabilityState::unavailable, "Node.js"},
        {"rejected by the loader", options(), folder / "zeros.gguf",
         ModelAvailabilityState::unavailable, "Invalid GGUF magic"},
        {"the generated model", options(), kTinyModel, ModelAvailabilityState::ready, ""},
    };
    // Each row gets a new model, so neither a load error nor a running helper carries over from
    // the row before.
    for (const auto& row : rows) {
        auto subject = modelWith(row.options, row.path);
        const auto availability = settled(*subject);
        EXPECT_EQ(availability.state, row.state) << row.name << ": " << availability.reason;
        EXPECT_NE(availability.reason.find(row.reasonHas), std::string::npos)
            << row.name << ": " << availability.reason;
        if (row.state == ModelAvailabilityState::unavailable) {
            EXPECT_EQ(subject->lastLoadError(), availability.reason) << row.name;
        }
    }
}

TEST_F(NodeLlamaHelperModelTest, AnswersPlainStreamedAndThroughTheAgentClient) {
    auto subject = model(kTinyModel);
    ASSERT_EQ(settled(*subject).state, ModelAvailabilityState::ready) << subject->diagnostics();

    EXPECT_EQ(subject->respond("Be brief.", "hi", {}), "ok");
    // The callback receives a view, so each snapshot is copied into a string of its own and can be
    // compared after the stream has ended.
    std::vector<std::string> snapshots;
    const auto streamed = subject->stream(
        "", "hi", [&](std::string_view text) { snapshots.emplace_back(text); }, {});
    EXPECT_EQ(streamed, "ok");
    // back() on an empty vector is undefined, hence the assertion. A single snapshot is enough:
    // the loop below starts at index 1 and then has nothing to compare.
    ASSERT_FALSE(snapshots.empty());
    EXPECT_EQ(snapshots.back(), "ok");
    for (std::size_t i = 1; i < snapshots.size(); ++i)
        EXPECT_TRUE(snapshots[i].starts_with(snapshots[i - 1])) << "snapshots grow";

    LocalModelAgentClient client(subject);
    EXPECT_EQ(client.choose("", "Create the file x.", {"view_file", "write_file", "answer"}, {}),
              "write_file");
    AgentTool writeFile{"write_file",
                        "Write a file",
                        {{"path", "The file", ArgKind{ArgKind::String{}}, true},
                         {"content", "Its text", ArgKind{ArgKind::String{}}, true}}};
    // Both declared arguments are required strings, and the generated model fills each with "x".
    EXPECT_EQ(client.fill("", "Create the file x.", writeFile, {}),
              Json({{"content", "x"}, {"path", "x"}}));
    EXPECT_EQ(client.confirm("", "Is it done?", {}), true);
    EXPECT_GT(subject->lastGenerationMilliseconds(), 0.0);
}

TEST_F(NodeLlamaHelperModelTest, APromptBeyondTheWindowOverflowsBeforeGenerating) {
    auto subject = model(kTinyModel);
    ASSERT_EQ(settled(*subject).state, ModelAvailabilityState::ready);
    // The number has to exceed the model's window. The structured overflow test below shows that
    // 3500 such bytes still fit as a prompt.
    const std::string huge(5000, 'a'); // one token per byte
    EXPECT_EQ(subject->respond("", huge, {}),
              std::unexpected(GenError::of(GenError::Kind::exceededContextWindowSize)));
    LocalModelAgentClient client(subject);
    const auto chosen = client.choose(huge, "pick", {"view_file", "write_file"}, {});
    // error() may only be read when there is no value, so this check must end the test before the
    // next line runs.
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(), AgentFailure(OnDeviceAgentError::contextOverflow()));
}

// A structured answer forced to be thousands of tokens long: generating it takes long enough
// for a cancel or a kill to land in the middle.
Json longAnswerSchema(std::size_t length = 3500) {
    // The enum allows a single value, so the only valid answer is an object whose "v" is `length`
    // times the letter q. The length of the answer is thereby set by the schema and not left to
    // the model.
    return Json{{"type", "object"},
                {"properties", {{"v", {{"type", "string"}, {"enum", {std::string(length, 'q')}}}}}},
                {"required", {"v"}}};
}

TEST_F(NodeLlamaHelperModelTest, StructuredOutputReachingTheWindowsEndOverflows) {
    auto subject = model(kTinyModel);
    ASSERT_EQ(settled(*subject).state, ModelAvailabilityState::ready);
    // The prompt fits, but the forced answer runs past the window's end.
    const std::string prompt(3500, 'a');
    // 3500 prompt tokens and an answer of about 700 make some 4200 together. Neither part is too
    // long alone, so the overflow can only show while the answer is being generated, unlike in the
    // test above, where the prompt is refused.
    EXPECT_EQ(subject->respondStructured("", prompt, longAnswerSchema(700), false, 0.2, {}),
              std::unexpected(GenError::of(GenError::Kind::exceededContextWindowSize)));
    EXPECT_EQ(subject->respond("", "hi", {}), "ok") << "the sequence is usable again";
}

TEST_F(NodeLlamaHelperModelTest, ACancelEndsTheCallAndFreesItsSequence) {
    auto subject = model(kTinyModel);
    ASSERT_EQ(settled(*subject).state, ModelAvailabilityState::ready);
    // Three rounds are one more than the helper's two sequences. If a cancel kept its sequence,
    // none would be left for a later round.
    for (int round = 0; round < 3; ++round) {
        std::stop_source stop;
        // The lambda refers to `stop` and `subject`, which is sound because the future is declared
        // last: when an assertion leaves the test early, its destructor waits for the call to end
        // before the others are destroyed.
        auto running = std::async(std::launch::async, [&] {
            return subject->respondStructured("", "go", longAnswerSchema(), false, 0.2,
                                              stop.get_token());
        });
        // Without this wait the stop could be requested before the call reached the helper, and no
        // running generation would be interrupted.
        ASSERT_TRUE(inFlight(*subject));
        stop.request_stop();
        EXPECT_EQ(running.get(), std::unexpected(GenError::of(GenError::Kind::cancelled)));
    }
    // Both sequences are free again: two calls at once both finish.
    auto first = std::async(std::launch::async, [&] { return subject->respond("", "a", {}); });
    // launch::async gives each call its own thread. Under the default policy a call may be
    // deferred until get(), and the two would then run one after the other and need only one
    // sequence.
    auto second = std::async(std::launch::async, [&] { return subject->respond("", "b", {}); });
    EXPECT_EQ(first.get(), "ok");
    EXPECT_EQ(second.get(), "ok");
    EXPECT_TRUE(subject->helperProcessId().has_value()) << "the helper survived its cancels";
}

TEST_F(NodeLlamaHelperModelTest, AKilledHelperFailsItsCallThenRestartsAtTheNextUse) {
    auto subject = model(kTinyModel);
    ASSERT_EQ(settled(*subject).state, ModelAvailabilityState::ready);
    // Kept so that the restart can be told from a helper that never died: the id must differ
    // afterwards.
    const auto first = subject->helperProcessId();
    ASSERT_TRUE(first);
    auto running = std::async(std::launch::async, [&] {
        return subject->respondStructured("", "go", longAnswerSchema(), false, 0.2, {});
    });
    ASSERT_TRUE(inFlight(*subject));
    // SIGKILL cannot be caught, so the helper has no chance to send a last reply. The pending call
    // can end only because the model notices that the process is gone.
    ASSERT_EQ(::kill(*first, SIGKILL), 0);
    const auto result = running.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, GenError::Kind::other);
    // Index 0 is the OnDeviceAgentError alternative. The std::get in the next check would throw
    // for any other one.
    EXPECT_EQ(LocalModelAgentClient::translate(result.error()).index(), 0u);
    EXPECT_EQ(std::get<OnDeviceAgentError>(LocalModelAgentClient::translate(result.error())).kind,
              OnDeviceAgentError::Kind::adapterUnavailable);

    // Asking for the availability is itself the next use: it is what brings up the new helper
    // here, before any further respond().
    EXPECT_EQ(settled(*subject).state, ModelAvailabilityState::ready);
    EXPECT_NE(subject->helperProcessId(), first);
    EXPECT_EQ(subject->respond("", "hi", {}), "ok");
}

TEST_F(NodeLlamaHelperModelTest, ACrashedHelperWaitsOutTheRestartInterval) {
    auto slow = options();
    // An hour is far longer than the test can run, so the restarting state holds still while it is
    // examined.
    slow.restartInterval = 1h;
    auto subject = modelWith(slow, kTinyModel);
    ASSERT_EQ(settled(*subject).state, ModelAvailabilityState::ready);
    const auto pid = subject->helperProcessId();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    // kill() returns before the model has noticed the death, so the state may stay ready for a
    // moment. settled() does not fit here: it would accept that stale ready, and it treats
    // restarting, the state wanted here, as one to wait out for the full 30 s.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (subject->availability().state == ModelAvailabilityState::ready &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    const auto availability = subject->availability();
    EXPECT_EQ(availability.state, ModelAvailabilityState::notReady);
    EXPECT_EQ(availability.reason, "The model helper is restarting.");
    EXPECT_FALSE(subject->helperProcessId());
    // A call during the interval fails with an error instead of blocking until the hour is over.
    const auto call = subject->respond("", "hi", {});
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error().kind, GenError::Kind::other);
}

TEST_F(NodeLlamaHelperModelTest, AModelFileGoneMissingIsAssetsUnavailable) {
    TempFolder folder;
    // The test deletes its model file, so it works on a copy; the generated model is shared with
    // the other tests.
    const auto copy = folder / "model.gguf";
    std::filesystem::copy_file(kTinyModel, copy);
    auto subject = model(copy);
    ASSERT_EQ(settled(*subject).state, ModelAvailabilityState::ready);
    // The helper has already loaded the model by now. The call must still report the missing file
    // and not answer from what is in memory.
    std::filesystem::remove(copy);
    EXPECT_EQ(subject->respond("", "hi", {}),
              std::unexpected(GenError::of(GenError::Kind::assetsUnavailable)));
    EXPECT_EQ(subject->availability().state, ModelAvailabilityState::notReady);
}

TEST_F(NodeLlamaHelperModelTest, TheHelperGetsNoTokenOrProviderKey) {
    auto leaky = options();
    // These three stand for a token of the app, a provider's key and the app's own model setting.
    // They are put into the very environment handed to the model, so only its own filtering can
    // keep them from the helper.
    leaky.environment["VAVEVIV_LOCAL_MODEL_TOKEN"] = "0123456789abcdef";
    leaky.environment["OPENAI_API_KEY"] = "sk-secret";
    leaky.environment["VAVEVIV_ONDEVICE_GGUF"] = kTinyModel;
    auto subject = modelWith(leaky, kTinyModel);
    ASSERT_EQ(settled(*subject).state, ModelAvailabilityState::ready);
    const auto pid = subject->helperProcessId();
    ASSERT_TRUE(pid);
    // On Linux this file holds the environment the process was started with, as NAME=value entries
    // that each end in a NUL byte.
    const auto environ = testing::readFile("/proc/" + std::to_string(*pid) + "/environ");
    std::set<std::string> names;
    // For "A=1\0B=2\0" the first NUL is at 3, giving the name A and a new start of 4; the second
    // is at 7, giving B and a start of 8, the size, which ends the loop. A last entry without a
    // NUL runs to the end of the text.
    for (std::size_t start = 0; start < environ.size();) {
        auto end = environ.find('\0', start);
        if (end == std::string::npos) end = environ.size();
        const auto entry = environ.substr(start, end - start);
        names.insert(entry.substr(0, entry.find('=')));
        start = end + 1;
    }
    // The whole set is compared, so an extra variable fails as surely as a missing one. HOME, LANG
    // and PATH come from options(); the fourth is added by the model itself.
    EXPECT_EQ(names,
              (std::set<std::string>{"HOME", "LANG", "NODE_LLAMA_CPP_SKIP_DOWNLOAD", "PATH"}));
    // The names alone would not reveal a secret passed on under another name, so the raw text is
    // searched for the values too.
    EXPECT_EQ(environ.find("secret"), std::string::npos);
    EXPECT_EQ(environ.find("0123456789abcdef"), std::string::npos);
    // Its own process group, so that a kill reaches everything it started.
    EXPECT_EQ(::getpgid(*pid), *pid);
}

TEST_F(NodeLlamaHelperModelTest, LoadsAndAnswersWithoutANetwork) {
    // Running `true` this way tries the very operation the test needs. The status is nonzero both
    // when unshare is absent and when the system refuses a new network namespace.
    const int probe = std::system("unshare -n true >/dev/null 2>&1");
    if (probe != 0) GTEST_SKIP() << "Skipped: `unshare -n` is not permitted here";
    TempFolder folder;
    const auto wrapper = folder / "node-without-network";
    // exec replaces the shell, and unshare in turn runs Node.js in its own place, so the process
    // the model started is the one it talks to and can kill. "$@" passes the arguments on
    // unchanged, even those with spaces.
    testing::writeFile(wrapper, std::string("#!/bin/sh\nexec unshare -n ") + kNode + " \"$@\"\n",
                       true);
    auto isolated = options();
    isolated.node = wrapper;
    auto subject = modelWith(isolated, kTinyModel);
    ASSERT_EQ(settled(*subject).state, ModelAvailabilityState::ready) << subject->diagnostics();
    EXPECT_EQ(subject->respond("", "hi", {}), "ok");
    LocalModelAgentClient client(subject);
    EXPECT_EQ(client.choose("", "Create the file x.", {"view_file", "write_file"}, {}),
              "write_file");
}

TEST_F(NodeLlamaHelperModelTest, ShutdownEndsTheHelperAndTheNextUseStartsItAgain) {
    auto subject = model(kTinyModel);
    ASSERT_EQ(settled(*subject).state, ModelAvailabilityState::ready);
    // Read before the shutdown, because afterwards the model no longer gives an id.
    const auto pid = subject->helperProcessId();
    ASSERT_TRUE(pid);
    subject->shutdown();
    EXPECT_FALSE(subject->helperProcessId());
    // Signal 0 delivers nothing and only asks whether the process exists. A dead child that nobody
    // has waited for still counts as existing, so this also requires that shutdown() reaped it.
    EXPECT_NE(::kill(*pid, 0), 0) << "the helper is gone";
    // The model path is not set again: the same object remembers it and starts a new helper when
    // asked.
    EXPECT_EQ(settled(*subject).state, ModelAvailabilityState::ready);
}

TEST_F(NodeLlamaHelperModelTest, SettingsApplyAFileAndShowTheLoadersReason) {
    TempFolder folder;
    testing::writeFile(folder / "zeros.gguf", std::string(1024, '\0'));
    SettingsStore store(folder / "settings");
    // The model starts without a file; the settings share this object, so apply() is what gives it
    // one.
    auto subject = model("");
    OnDeviceModelSettings settings(&store, {}, subject, {});
    EXPECT_EQ(settings.refusal("relative.gguf"), "Choose the model file by its full path.");
    // refusal() only judges a path, while apply() would also store it. Both return the same text,
    // and the empty load error afterwards shows that a refused path is not reported as a failed
    // load.
    EXPECT_EQ(settings.apply("relative.gguf"), "Choose the model file by its full path.");
    EXPECT_EQ(settings.lastLoadErrorText(), "");

    // No message means the path was accepted, not that the model works. The loader rejects the
    // content later, which is why the error is read only after settled().
    EXPECT_EQ(settings.apply(folder / "zeros.gguf"), std::nullopt);
    // A second store opened on the same folder must find the value, so it has been written out and
    // is not just held in memory by the first.
    EXPECT_EQ(SettingsStore(folder / "settings").value(kOnDeviceModelPathKey),
              Json(folder / "zeros.gguf"));
    EXPECT_EQ(settled(*subject).state, ModelAvailabilityState::unavailable);
    EXPECT_TRUE(settings.lastLoadErrorText().starts_with("Last load error: "));
    EXPECT_NE(settings.lastLoadErrorText().find("Invalid GGUF magic"), std::string::npos);

    // A good load has to clear the earlier error; otherwise the settings would go on showing the
    // reason of a file no longer in use.
    EXPECT_EQ(settings.apply(kTinyModel), std::nullopt);
    EXPECT_EQ(settled(*subject).state, ModelAvailabilityState::ready);
    EXPECT_EQ(settings.lastLoadErrorText(), "");
}

// A stand-in helper on the real Node.js: it loads nothing, and answers calls as `mode` says.
class FakeHelperTest : public ::testing::Test {
protected:
    // Only Node.js is needed here, so these tests also run where the real helper's packages are
    // not installed.
    void SetUp() override {
        if (!isExecutableFile(kNode)) GTEST_SKIP() << "Skipped: no Node.js at " << kNode;
        testing::writeFile(folder_ / "model.gguf", "GGUF");
        testing::writeFile(folder_ / "helper/node_modules/node-llama-cpp/package.json", "{}");
    }

    // The script reports every load as ready, so a test reaches the call itself without a real
    // model. `mode` is pasted unescaped into a JavaScript string and must not contain quotes,
    // backslashes or line breaks.
    std::shared_ptr<NodeLlamaHelperModel> helper(std::string_view mode) {
        testing::writeFile(folder_ / "helper/helper.mjs", std::string(R"js(
import { createInterface } from "node:readline";
const mode = ")js") + std::string(mode) + R"js(";
const lines = createInterface({ input: process.stdin });
lines.on("line", (line) => {
    const request = JSON.parse(line);
    if (request.op === "load") {
        console.log(JSON.stringify({ id: request.id, ok: true, state: "ready" }));
    } else if (mode === "garbage") {
        console.log("this is not JSON");
    }
    // "stuck": never answers, not even a cancel
});
lines.on("close", () => process.exit(0));
)js");
        NodeLlamaHelperModel::Options options;
        options.node = kNode;
        options.helperFolder = folder_ / "helper";
        options.environment = {{"HOME", folder_.path()}};
        // A short grace keeps the test quick, as the stuck helper always uses it up. The long
        // restart interval below ensures that a killed helper is not replaced while the test
        // checks that it is gone.
        options.cancelGrace = 100ms;
        options.restartInterval = 1h;
        auto made = std::make_shared<NodeLlamaHelperModel>(options);
        made->setModelPath(folder_ / "model.gguf");
        return made;
    }

    TempFolder folder_;
};

TEST_F(FakeHelperTest, ACallStillRunningAfterItsCancelGraceKillsTheHelper) {
    auto subject = helper("stuck");
    std::stop_source stop;
    auto running = std::async(std::launch::async, [&] {
        return subject->respond("", "hi", stop.get_token());
    });
    // One deadline covers both waits, the one for the call to be sent and the one for the helper
    // to go. Nothing has started the helper beforehand, so the first wait also includes its start
    // and load.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (subject->callsInFlight() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    const auto pid = subject->helperProcessId();
    ASSERT_TRUE(pid);
    stop.request_stop();
    // The caller gets its cancellation even though the helper never acknowledges it.
    EXPECT_EQ(running.get(), std::unexpected(GenError::of(GenError::Kind::cancelled)));
    // The call may return before the model has dropped the dead process, so the id is polled
    // instead of checked once.
    while (subject->helperProcessId() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(subject->helperProcessId()) << "the stuck helper was killed";
    EXPECT_EQ(subject->callsInFlight(), 0u);
}

TEST_F(FakeHelperTest, AReplyThatIsNotJsonMakesTheAdapterUnavailable) {
    auto subject = helper("garbage");
    // The call starts and loads the helper by itself. The load is answered with proper JSON, so
    // the error can only come from the reply to the call.
    const auto answer = subject->respond("", "hi", {});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(),
              GenError::other("The on-device model helper sent a line that is not JSON."));
    const auto failure = LocalModelAgentClient::translate(answer.error());
    // std::get below throws if the failure is of another type, so the test must stop here in that
    // case.
    ASSERT_TRUE(std::holds_alternative<OnDeviceAgentError>(failure));
    EXPECT_EQ(std::get<OnDeviceAgentError>(failure).kind,
              OnDeviceAgentError::Kind::adapterUnavailable);
}

TEST(OnDeviceModelSettings, TheVariableOverridesTheStoredFile) {
    TempFolder folder;
    SettingsStore store(folder / "settings");
    EXPECT_EQ(effectiveOnDeviceModelPath({}, &store), "");
    store.setValue(kOnDeviceModelPathKey, "/models/stored.gguf");
    EXPECT_EQ(effectiveOnDeviceModelPath({}, &store), "/models/stored.gguf");
    const Environment environment = {{"VAVEVIV_ONDEVICE_GGUF", "/models/env.gguf"}};
    EXPECT_EQ(effectiveOnDeviceModelPath(environment, &store), "/models/env.gguf");
    // A variable that is set but empty counts as not set, and the stored path is used.
    EXPECT_EQ(effectiveOnDeviceModelPath({{"VAVEVIV_ONDEVICE_GGUF", ""}}, &store),
              "/models/stored.gguf");
    // No model object is needed: the paths and the note come from the store and the environment
    // alone. The stored path stays readable while the variable overrides it.
    OnDeviceModelSettings settings(&store, environment, nullptr, {});
    EXPECT_EQ(settings.storedPath(), "/models/stored.gguf");
    EXPECT_EQ(settings.effectivePath(), "/models/env.gguf");
    EXPECT_EQ(settings.overrideNote(),
              "VAVEVIV_ONDEVICE_GGUF chooses the model file for this run: /models/env.gguf");
}

// The settings window shows the service's summary, which elsewhere sends the user to that
// window: inside it, the summary says "here".
TEST(OnDeviceModelSettings, TheSummaryDoesNotSendTheUserToTheWindowItIsIn) {
    // The first two rows need different rewrites, as the window's name stands in mid-sentence in
    // one and is the subject in the other. A summary that does not name the window, or an empty
    // one, passes unchanged.
    const struct {
        std::string summary;
        std::string shown;
    } cases[] = {
        {"No on-device model file is chosen. Choose a GGUF model file in On-Device Model Settings "
         "to run on-device models.",
         "No on-device model file is chosen. Choose a GGUF model file here to run on-device "
         "models."},
        {"The on-device model is loading or its file cannot be read (x86_64, 16 GB RAM). "
         "On-Device Model Settings shows why.",
         "The on-device model is loading or its file cannot be read (x86_64, 16 GB RAM). The "
         "model file's status here shows why."},
        {"Ready on this computer.", "Ready on this computer."},
        {"", ""},
    };
    for (const auto& c : cases) {
        OnDeviceModelSettings::Hooks hooks;
        // The hook holds a reference to the loop's row. That is sound because the settings using
        // it are destroyed at the end of the same pass.
        hooks.summary = [&c] { return c.summary; };
        OnDeviceModelSettings settings(nullptr, {}, nullptr, hooks);
        EXPECT_EQ(settings.summary(), c.shown) << c.summary;
    }
}

} // namespace
} // namespace vaveviv::core
