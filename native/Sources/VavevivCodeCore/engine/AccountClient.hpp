#pragma once
// The application's link to the engine's account service: a second engine process, apart from
// every workspace worker, started in account mode in the user's home folder and spoken to in
// JSON lines. It starts the process with the first request (and again with the first request
// after the link stopped), holds each request to a deadline and a busy limit, turns every
// failure into a completion with a readable message, and passes on the engine's sign-in
// address only when it really points at the sign-in authority. Everything runs on the main
// queue; the I/O thread and the frame reader only post to it and hold the client weakly.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/engine/ControlFrameReader.hpp"
#include "VavevivCodeCore/engine/EngineManager.hpp"
#include "VavevivCodeCore/foundation/ChildProcess.hpp"
#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"

namespace vaveviv::core {

// The host of the ChatGPT sign-in authority; the engine builds its authorize address on the
// same origin. Tests give the client another host.
inline constexpr std::string_view kSignInAuthorityHost = "auth.openai.com";

inline constexpr std::string_view kAccountServiceBusyText =
    "The account service is busy. Try again shortly.";
inline constexpr std::string_view kAccountServiceReconnectingText =
    "The account service is reconnecting. Try again shortly.";
inline constexpr std::string_view kAccountServiceMissingText =
    "The bundled account service is missing. Rebuild or reinstall the app.";
inline constexpr std::string_view kAccountServiceTimedOutText =
    "The account service timed out. Try connecting again.";
inline constexpr std::string_view kUnsupportedSignInAddressText =
    "The account service returned an unsupported sign-in address.";
inline constexpr std::string_view kAccountServiceDisconnectedText =
    "The account service disconnected. Try connecting again.";
inline constexpr std::string_view kAccountServiceInvalidResponseText =
    "The account service returned an invalid response.";
inline constexpr std::string_view kAccountConnectionClosedText =
    "The account connection was closed.";

// The error is the text shown to the user.
using AccountResult = std::expected<Json, std::string>;
using AccountCompletion = std::function<void(AccountResult)>;

// What the accounts window and the launcher need of the account service.
class AccountService {
public:
    virtual ~AccountService() = default;
    // `params` go at the top level of the request. The completion runs exactly once, on the
    // main queue; a request that cannot be sent completes before this returns.
    virtual void request(const std::string& method, Json params, AccountCompletion done) = 0;
    // Ends the link and fails every pending request with `message`, synchronously.
    virtual void stop(const std::string& message) = 0;
    // Called with a sign-in address that passed the authority check.
    std::function<void(const std::string&)> onBrowser;
};

class AccountClient final : public AccountService,
                            public std::enable_shared_from_this<AccountClient> {
public:
    struct Dependencies {
        MainQueue* main = nullptr;
        EngineManager engines{EngineManager::Layout{}};
        Environment environment; // the application's own process environment
        std::string authorityHost{kSignInAuthorityHost};
    };

    static constexpr std::size_t kBusyLimit = 13; // more pending refuses a request
    static constexpr std::size_t kCancelBusyLimit = 15; // the same for "cancel"
    static constexpr MainQueue::Duration kRequestDeadline = std::chrono::seconds(15);
    static constexpr MainQueue::Duration kSignInDeadline = std::chrono::seconds(180);
    // How long a stopped link's process may take to exit on its closed input.
    static constexpr MainQueue::Duration kExitGrace = std::chrono::seconds(2);

    static std::shared_ptr<AccountClient> create(Dependencies dependencies,
                                                 std::optional<std::string> node = std::nullopt,
                                                 std::optional<std::string> cli = std::nullopt);
    // Terminates the process at once; pending completions are dropped without being called.
    ~AccountClient() override;
    AccountClient(const AccountClient&) = delete;
    AccountClient& operator=(const AccountClient&) = delete;

    void request(const std::string& method, Json params, AccountCompletion done) override;
    void stop(const std::string& message) override;

    // `text` when it is an address of the sign-in authority: exactly "https", exactly `host`,
    // no user or password, no port but 443, and the path "/oauth/authorize" or
    // "/api/accounts/authorize" as sent (so "%2F" is not "/"). Checked on the text as received,
    // since a URL parser would lower-case the scheme and host and decode the path.
    static std::optional<std::string> authorizationURL(
        std::string_view text, std::string_view host = kSignInAuthorityHost);

    std::size_t pendingCount() const { return callbacks_.size(); }
    // The account process while it has not been reaped.
    std::optional<pid_t> pid() const;
    // Whether the client holds a process, running or not yet noticed as ended.
    bool linked() const { return process_ != nullptr; }

private:
    AccountClient(Dependencies dependencies, std::optional<std::string> node,
                  std::optional<std::string> cli);
    std::expected<void, std::string> start();
    void receive(std::uint64_t generation, std::vector<Json> frames);
    void receiveResponse(const Json& frame);
    void writeFailed(std::uint64_t generation, const std::string& id);
    void scheduleDeadline();
    void deadlineFired();
    void release();

    Dependencies deps_;
    MainQueue& main_;
    std::shared_ptr<ChildProcess> process_;
    std::shared_ptr<ControlFrameReader> reader_;
    std::map<std::string, AccountCompletion> callbacks_;
    std::uint64_t generation_ = 0;
    std::map<std::string, MainQueue::TimePoint> deadlines_;
    std::optional<MainQueue::TimerId> deadlineTimer_;
    std::optional<std::string> nodeOverride_;
    std::optional<std::string> cliOverride_;
};

} // namespace vaveviv::core
