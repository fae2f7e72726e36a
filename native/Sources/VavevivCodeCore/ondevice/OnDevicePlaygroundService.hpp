#pragma once
// The application's loopback model service: an OpenAI-compatible HTTP/1.1 endpoint on
// 127.0.0.1 through which every engine worker of this process uses the local language model.
// Every request carries the per-launch bearer token; only engine workers are given it.
//
// The listener is a `LoopbackHttpServer` (two I/O threads reading requests and writing
// replies); the service routes what it reads and owns one thread per admitted chat completion; at most two completions run at once. Everything the service knows
// of the machine comes in through `Platform`, so tests run it over scripted models, a virtual
// clock and invented device facts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MonotonicClock.hpp"
#include "VavevivCodeCore/ondevice/LoopbackHttpServer.hpp"
#include "VavevivCodeCore/ondevice/LocalLanguageModel.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapter.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterModelClient.hpp"
#include "VavevivCodeCore/ondevice/OnDevicePlaygroundServiceInference.hpp"

namespace vaveviv::core {

// Where the status summary sends the user; the settings window says "here" instead.
inline constexpr std::string_view kInOnDeviceSettings = " in On-Device Model Settings";
inline constexpr std::string_view kOnDeviceSettingsShowWhy = "On-Device Model Settings shows why.";

// What the service tells about the machine.
struct DeviceFacts {
    std::string arch;
    std::uint64_t memoryBytes = 0;
    // The system's human-readable name and version.
    std::string system;
    bool operator==(const DeviceFacts&) const = default;
};

// uname's machine, physical pages × page size, and PRETTY_NAME of /etc/os-release (else the
// kernel's name and release).
DeviceFacts readDeviceFacts();

// Fills `bytes` from the kernel's random source; false when it cannot.
bool systemRandomBytes(std::span<std::uint8_t> bytes);

// A picture generator. None is shipped yet; tests script one.
class IImageCreator {
public:
    virtual ~IImageCreator() = default;
    // The PNG bytes of one picture of `imageConcept`, or nothing when none was made.
    virtual std::optional<std::string> createPNG(const std::string& imageConcept,
                                                 std::stop_token stop) = 0;
};

// One offered model.
struct ModelDescriptor {
    std::string id;
    std::string label;
    std::string detail;
    int contextLength = 4096;
    std::vector<std::string> tags;
    bool operator==(const ModelDescriptor&) const = default;
};

// Anything an inference can end with instead of a reply.
using InferenceFailure = std::variant<OnDeviceAgentError, GenError, InferenceError, Cancellation>;

class OnDevicePlaygroundService {
public:
    static constexpr std::size_t kReadPiece = LoopbackHttpServer::kReadPiece;
    static constexpr std::size_t kHeaderLimit = LoopbackHttpServer::kHeaderLimit;
    static constexpr std::size_t kRequestLimit = LoopbackHttpServer::kRequestLimit;
    static constexpr std::size_t kTokenBytes = 24;
    static constexpr std::size_t kMaxJsonDepth = 512;
    static constexpr int kContextLength = 4096;

    struct Platform {
        // The local language model; none means "unavailable".
        std::shared_ptr<ILocalLanguageModel> model;
        std::shared_ptr<IImageCreator> images;
        std::function<DeviceFacts()> facts = readDeviceFacts;
        // Whether the system can run the model framework at all.
        bool platformSupported = true;
        // Read for the agent switch and the pictures folder.
        Environment environment;
        std::function<bool(std::span<std::uint8_t>)> random = systemRandomBytes;
        // The agent's model client; by default one over `model`.
        std::function<std::shared_ptr<OnDeviceModelClient>()> agentClient;
        // The clock of every time limit; the steady clock when none.
        std::shared_ptr<const MonotonicClock> clock;
        // Opens the on-device model settings (on the GUI thread); none hides the way there.
        std::function<void()> settingsOpener;
    };

    struct Limits {
        // Authorised requests at once (see LoopbackHttpServer).
        std::size_t maxConnections = 32;
        // A request not complete this long after accept is closed without a reply.
        MonotonicClock::Duration readDeadline = std::chrono::seconds(30);
        // Connections that have shown no token yet, at once; the oldest makes way.
        std::size_t maxWaiting = 128;
        // A head not complete and authorised this long after accept is closed.
        MonotonicClock::Duration headDeadline = std::chrono::seconds(5);
        // A computed answer, and a live stream as a whole.
        MonotonicClock::Duration inferenceLimit = std::chrono::seconds(120);
        MonotonicClock::Duration agentCallLimit = std::chrono::seconds(60);
        MonotonicClock::Duration agentDecisionLimit = std::chrono::seconds(150);
    };

    struct Address {
        std::string baseURL;
        std::string token;
    };

    explicit OnDevicePlaygroundService(Platform platform);
    OnDevicePlaygroundService(Platform platform, Limits limits);
    ~OnDevicePlaygroundService();
    OnDevicePlaygroundService(const OnDevicePlaygroundService&) = delete;
    OnDevicePlaygroundService& operator=(const OnDevicePlaygroundService&) = delete;

    // Starts the listener if it is not serving. Nothing when the token could not be drawn, the
    // listener could not be opened, or the service has been stopped.
    std::optional<Address> ensureServerStarted();
    // Closes the listener, cancels every request and joins every thread. Final.
    void stop();

    // Availability, model list and worker environment; every call reads the facts afresh.
    std::string localTextModelStatus() const;
    bool localImageModelReady() const;
    static std::int64_t deviceMemoryGB(std::uint64_t memoryBytes);
    std::string statusSummary() const;
    std::vector<ModelDescriptor> availableModels() const;
    Json statusBody() const;
    Json modelListBody() const;
    // The variables every engine worker gets; starts the service when it is not serving.
    Environment workerEnvironment();
    // The model window hides its settings button while this is false.
    bool hasSettingsOpener() const;
    void openAppleIntelligenceSettings() const;

    // Observed by tests and the benchmark.
    int activeInferences() const;
    std::size_t openConnections() const;
    std::size_t placedConnections() const;

    // The listener's request reader and replies (see LoopbackHttpServer.hpp).
    static std::optional<HTTPRequest> parseHTTPRequest(std::string_view bytes) {
        return vaveviv::core::parseHTTPRequest(bytes);
    }
    static std::string_view reasonPhrase(int status) { return httpReasonPhrase(status); }
    static std::string jsonResponse(int status, const Json& body) {
        return httpJsonResponse(status, body);
    }
    // The token as sent by a worker, compared in time that depends only on the lengths.
    bool isAuthorized(const std::map<std::string, std::string>& headers) const;
    // Where a complete, authorised request goes: status, models or a chat completion.
    LoopbackHttpServer::Answer route(const HTTPRequest& request);
    // The path with its query removed, as routing compares it.
    static std::string routePath(const std::string& path);

    // Failure classification and pictures.
    static ClassifiedFailure classifyFailure(const InferenceFailure& failure,
                                             bool platformSupported = true);
    std::string generatePlaygroundImageIfAvailable(const std::string& imageConcept,
                                                   std::stop_token stop);
    // The per-user folder pictures go to; nothing when none could be made.
    std::optional<std::string> picturesFolder();

    // Completion replies.
    static constexpr std::string_view kEventStreamHead =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\n"
        "Cache-Control: no-cache\r\nConnection: close\r\n\r\n";
    static std::string encodeChunk(const std::string& id, std::int64_t created,
                                   const std::string& model, const Json& delta,
                                   const Json& finishReason, const std::optional<Json>& usage);
    static std::string sseCompletion(const std::string& id, std::int64_t created,
                                     const std::string& model, const std::string& content,
                                     const std::vector<ToolCallPayload>& toolCalls,
                                     std::size_t promptTokens);

    // Prompt assembly.
    static InferencePrompt buildInferencePrompt(const Json& request);
    static std::vector<PromptTool> promptTools(const Json::array_t& tools,
                                               const std::set<std::string>& used);

    // The tagged-text tool-call protocol.
    static bool adapterEnabled(const Environment& environment);
    static std::string schemaType(const Json* schema);
    static std::string compactToolSignature(const PromptTool& tool);
    static ToolInstructions toolInstructions(const std::vector<PromptTool>& tools);
    static std::string extractMessageText(const Json* content);
    static std::optional<ToolCallPayload> decodeToolCallJSON(std::string_view candidate);
    static ParsedToolCalls parseToolCalls(std::string_view reply,
                                          const std::set<std::string>& knownTools);

    // Chat completions: intake on the I/O thread, the rest on a thread of its own.
    void handleChatCompletions(const HTTPRequest& request,
                               std::shared_ptr<CompletionConnection> connection);

    struct Impl;

private:
    void runCompletion(Json request, const std::shared_ptr<CompletionConnection>& connection);
    void fail(const InferenceFailure& failure, CompletionConnection& connection);
    std::expected<std::string, InferenceFailure> respondWithTimeout(const std::string& instructions,
                                                                    const std::string& prompt,
                                                                    std::stop_token stop);
    void streamPlainCompletion(const InferencePrompt& spec, const std::string& imageNotice,
                               const std::string& id, std::int64_t created,
                               const std::shared_ptr<CompletionConnection>& connection);
    void replyComputed(const InferencePrompt& spec, const std::string& instructions,
                       const std::string& prompt, const std::string& replyText, bool extract,
                       const std::string& id, std::int64_t created,
                       CompletionConnection& connection);
    void replyWith(const InferencePrompt& spec, std::size_t instructionChars,
                   std::size_t promptChars, std::size_t replyChars, const std::string& content,
                   const std::vector<ToolCallPayload>& toolCalls, const std::string& id,
                   std::int64_t created, CompletionConnection& connection);
    const MonotonicClock& clock() const;
    void releaseSlot();

    Platform platform_;
    Limits limits_;
    std::optional<std::string> token_;
    std::unique_ptr<Impl> impl_;
};

} // namespace vaveviv::core
