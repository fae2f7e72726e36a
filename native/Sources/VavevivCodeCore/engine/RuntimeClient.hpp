#pragma once
// The application's connection to one engine worker. It starts the worker for a workspace
// folder, speaks the worker protocol over the worker's standard input and output, admits
// requests under limits and deadlines, checks every reply and event before a window sees it,
// and fails as a whole, with one message, when anything is wrong. A client is started at most
// once; reconnecting builds a new client and a new worker. Everything here runs on the main
// queue; the I/O thread and the frame reader only post to it and hold the client weakly.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VavevivCodeCore/engine/ControlFrameReader.hpp"
#include "VavevivCodeCore/engine/EngineManager.hpp"
#include "VavevivCodeCore/engine/FendrelGitAdmission.hpp"
#include "VavevivCodeCore/engine/RunSleepAssertion.hpp"
#include "VavevivCodeCore/engine/RuntimeValidation.hpp"
#include "VavevivCodeCore/foundation/ChildProcess.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"

namespace vaveviv::core {

struct BridgeError {
    std::string message;
};

// What a request gets once the window that would have sent it has gone.
inline constexpr std::string_view kWorkspaceClosedText = "Workspace closed.";
// What a request that expires alone (see RuntimeClient::expiresAlone) fails with.
inline constexpr std::string_view kInspectionExpiredText =
    "This view took too long to load. Try Reload; ZIVI's work is still running.";

struct RuntimeFailure {
    std::string message;
    bool acceptanceUnknown = false; // the client failed while a "task.submit" was pending
    std::string code; // the engine's error code, when it sent one
    // A finer code under `code`, when the engine sent one ("PROJECT_CHANGED" under
    // "PROJECT_START_FAILED"): what callers compare, never the message.
    std::string cause{};
};

using RequestError = std::variant<BridgeError, RuntimeFailure>;
using RequestResult = std::expected<Json, RequestError>;
using Completion = std::function<void(RequestResult)>;

const std::string& errorMessage(const RequestError& error);
// Whether `error` is the engine's refusal with `code` as its code or its cause.
bool hasErrorCode(const RequestError& error, std::string_view code);

// The last 16 KiB the worker wrote on standard error, shared with the I/O thread.
class DiagnosticTail {
public:
    static constexpr std::size_t kBytes = 16384;
    static constexpr std::size_t kShownCharacters = 1200;

    void append(std::string_view bytes);
    std::string bytes() const;
    // The tail as text: a character cut at the front is skipped, bytes that are not UTF-8 read
    // as U+FFFD, and only the last 1,200 characters are kept.
    std::string shownText() const;

private:
    mutable std::mutex mutex_;
    std::string ring_ = std::string(kBytes, '\0');
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

// How the client treats a worker method it sends.
enum class MethodKind : std::uint8_t {
    Ordinary,    // an overdue request fails the client (the engine stopped answering)
    LongRunning, // runs long by design; an overdue one fails alone
    Inspection,  // a read the window can do without; an overdue one fails alone
    Discovery,   // an inspection that can come in floods: few in flight, a byte budget of its own
    Control,     // must get through a busy client: room kept in the queue and the pending table
};

struct RuntimeMethod {
    std::string_view name;
    MethodKind kind = MethodKind::Ordinary;
    // The least time, in seconds, the client waits for the answer whatever its default.
    double floorSeconds = 0;
};

class RuntimeClient : public std::enable_shared_from_this<RuntimeClient> {
public:
    struct Dependencies {
        MainQueue* main = nullptr;
        EngineManager engines{EngineManager::Layout{}};
        Environment environment; // the application's own process environment
        // The on-device model service's variables (address, token and device facts).
        std::function<Environment()> workerEnvironment;
        SettingsStore* defaults = nullptr;
        std::string admissionLock;
        std::string dazHomeFallback;
        // What the features make of their payloads; see `PayloadChecks`.
        PayloadChecks payloads;
    };

    static constexpr std::size_t kMaxDiscoveries = 40;
    static constexpr std::size_t kMaxPending = 56;
    static constexpr std::size_t kMaxPendingControls = 64;
    static constexpr std::size_t kMaxDiscoveryBytes = 2097152;
    static constexpr std::size_t kMaxQueuedBytes = 4128768;
    static constexpr std::size_t kMaxQueuedControlBytes = 4194304;
    static constexpr std::size_t kMaxSnapshotWaiters = 64;
    static constexpr std::size_t kMaxActivityBatch = 120;

    // The methods the client treats apart, one row each (see `RuntimeMethod`).
    static std::span<const RuntimeMethod> methods();
    // The row of `name`, or an ordinary method's when it has none.
    static const RuntimeMethod& method(std::string_view name);
    // Whether an event of `type` reports on a run (and so must carry the run and a sequence).
    static bool isRunEvent(std::string_view type);
    // The time a request may take, in seconds, for a client whose default is `requestTimeout`.
    static double timeLimit(std::string_view name, double requestTimeout);
    // Whether an overdue request of `name` fails alone instead of failing the client.
    static bool expiresAlone(std::string_view name);

    static std::shared_ptr<RuntimeClient> create(Dependencies dependencies,
                                                 std::optional<std::string> node,
                                                 std::optional<std::string> cli,
                                                 double requestTimeout,
                                                 std::shared_ptr<RunSleepAssertion> sleep);
    ~RuntimeClient();
    RuntimeClient(const RuntimeClient&) = delete;
    RuntimeClient& operator=(const RuntimeClient&) = delete;

    std::function<void(const Json&)> onEvent;
    std::function<void(const std::string&)> onConnection;
    std::function<void()> onExit;
    std::function<void(const std::string&)> onNotice;

    void start(const std::string& folder);
    void request(const std::string& method, Json params, const std::string& id,
                 Completion completion);
    void requestSnapshot(bool afterPending, std::function<void()> completion);
    void shutdown();
    // Fails the client: the first message wins, the transport closes for good, and every
    // pending completion fails with that message.
    void fail(const std::string& message);

    bool closed() const { return closed_; }
    bool isReady() const { return isReady_; }
    const std::string& workspace() const { return workspace_; }
    const std::string& session() const { return session_; }
    const std::string& runtime() const { return runtime_; }
    const std::set<std::string>& capabilities() const { return capabilities_; }
    std::int64_t queueLimit() const { return queueLimit_; }
    std::int64_t instructionLimit() const { return instructionLimit_; }
    const std::optional<std::string>& failure() const { return failure_; }
    // The worker while it has not been reaped; signal it through this handle only.
    std::shared_ptr<ChildProcess> process() const;
    std::optional<pid_t> pid() const;
    std::optional<int> exitStatus() const { return exitStatus_; }
    const std::optional<FendrelGitAdmission::Reservation>& historyReservation() const {
        return historyReservation_;
    }
    std::optional<std::int64_t> historyCharge() const { return historyCharge_; }
    const std::set<std::string>& activeRunIDs() const { return activeRunIDs_; }
    std::int64_t runSequence() const { return runSequence_; }
    std::size_t pendingCount() const { return callbacks_.size(); }
    std::size_t pendingWrites() const { return pendingWrites_; }
    const DiagnosticTail& diagnosticTail() const { return *diagnosticTail_; }

private:
    struct Pending {
        std::string method;
        Completion completion;
        MainQueue::TimePoint deadline;
    };

    RuntimeClient(Dependencies dependencies, std::optional<std::string> node,
                  std::optional<std::string> cli, double requestTimeout,
                  std::shared_ptr<RunSleepAssertion> sleep);
    void prepare();
    Environment workerEnvironment(const std::string& program) const;
    void launchFailed(const std::string& description);
    void helloReplied(RequestResult result);
    void readerFailed(const std::string& message);
    void processExited(int status);
    void inputFailed();
    void notifyExitIfClosed();
    void receive(std::vector<Json> frames);
    void receiveResponse(const Json& frame);
    void receiveEvent(const Json& frame);
    void snapshotReplied(std::int64_t generation, RequestResult result);
    void scheduleDeadline();
    void expireRequests();
    void closeTransport();
    void scheduleBoundedExit();
    void updateSleepAssertion();

    Dependencies deps_;
    MainQueue& main_;
    std::string workspace_;
    std::string session_;
    std::string runtime_;
    bool isReady_ = false;
    std::set<std::string> capabilities_;
    std::int64_t queueLimit_ = 3;
    std::int64_t instructionLimit_ = 16000;
    std::shared_ptr<ChildProcess> process_;
    std::shared_ptr<ControlFrameReader> reader_;
    std::optional<int> exitStatus_;
    bool exitNotified_ = false;
    std::optional<FendrelGitAdmission::Reservation> historyReservation_;
    std::optional<std::int64_t> historyCharge_;
    std::optional<MainQueue::TimerId> deadlineTimer_;
    std::map<std::string, Pending> callbacks_;
    std::shared_ptr<DiagnosticTail> diagnosticTail_ = std::make_shared<DiagnosticTail>();
    bool closed_ = false;
    std::optional<std::string> failure_;
    bool snapshotPending_ = false;
    std::int64_t snapshotGeneration_ = 0;
    std::vector<std::function<void()>> snapshotCompletions_;
    std::set<std::string> activeRunIDs_;
    std::shared_ptr<RunSleepAssertion> sleepAssertion_;
    std::int64_t runSequence_ = -1;
    std::size_t pendingWrites_ = 0;
    bool inputFailed_ = false;
    std::optional<std::string> nodeOverride_;
    std::optional<std::string> cliOverride_;
    double requestTimeout_;
};

} // namespace vaveviv::core
