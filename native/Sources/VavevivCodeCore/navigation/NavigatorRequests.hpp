#pragma once
// The navigator's requests of a workspace window: the changes and runs lists (a reply reaches
// its handler only while the model, the client that sent it, the navigation generation it
// raised and the destination that asked are all current), the browsing state a destination
// opens in, and the one delayed refresh after agent activity (however many events arrive
// meanwhile).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VavevivCodeCore/engine/WorkspaceClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/WindowServices.hpp"
#include "VavevivCodeCore/workspace/WorkspaceNavigation.hpp"

namespace vaveviv::core {

// What the navigator's requests ask of the window they belong to.
class NavigatorRequestsHost {
public:
    virtual ~NavigatorRequestsHost() = default;
    // Read at each use: the window may hand in another one.
    virtual WorkspaceNavigation& navigation() = 0;
    // Shows the task context with the inspector (and the context panel's Changes tab when
    // asked), the sidebar browsing in its compact form.
    virtual void browseTaskContext(bool changesTab) = 0;
};

class NavigatorRequests : public std::enable_shared_from_this<NavigatorRequests> {
public:
    static constexpr auto kWorkspaceRefreshDelay = std::chrono::seconds(1);
    using NavigatorReply = std::function<void(const RequestResult&)>;

    // `main` is not owned (null: no delayed refresh); the host outlives the model or detaches
    // it first.
    NavigatorRequests(MainQueue* main, NavigatorRequestsHost& host, const Closing& closing,
                      const RequestIds& requestIds);
    NavigatorRequests(const NavigatorRequests&) = delete;
    NavigatorRequests& operator=(const NavigatorRequests&) = delete;

    void bind(std::shared_ptr<WorkspaceClient> client, std::uint64_t serial);
    void detach();

    void listChanges(NavigatorReply reply);
    void listSessions(std::optional<Json> cursor, NavigatorReply reply);
    // Drops the replies of every list request sent so far; answers the new generation, which
    // a list request of the window's own compares its reply against.
    std::int64_t raiseNavigationGeneration() { return ++generation_; }
    std::int64_t navigationGeneration() const { return generation_; }
    void enterNavigatorBrowsing(bool changesTab);
    // `due` runs kWorkspaceRefreshDelay after the first call of a burst, if the client is
    // ready by then.
    void scheduleWorkspaceRefresh(std::function<void()> due);
    bool workspaceRefreshPending() const { return refreshTimer_.has_value(); }

private:
    void sendNavigatorList(const std::string& method, Json params, WorkspaceDestination destination,
                           NavigatorReply reply);
    bool open() const { return host_ && !windowClosing_->disposed(); }

    MainQueue* main_ = nullptr;
    NavigatorRequestsHost* host_ = nullptr;
    const Closing* windowClosing_ = nullptr;
    const RequestIds* requestIds_ = nullptr;
    std::shared_ptr<WorkspaceClient> client_;
    std::uint64_t serial_ = 0;
    std::int64_t generation_ = 0;
    std::optional<MainQueue::TimerId> refreshTimer_;
};

} // namespace vaveviv::core
