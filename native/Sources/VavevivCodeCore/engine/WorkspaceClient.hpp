#pragma once
// What a workspace window needs of its engine client: the four callbacks, the connection
// facts, and requests. The program binds a RuntimeClient through RuntimeWorkspaceClient; tests
// bind fakes that refuse, answer late, expire and fail on command.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

class WorkspaceClient {
public:
    struct Callbacks {
        std::function<void(const std::string&)> onNotice;
        std::function<void(const std::string&)> onConnection;
        std::function<void(const Json&)> onEvent;
        std::function<void()> onExit;
    };

    virtual ~WorkspaceClient() = default;
    // Replaces all four callbacks.
    virtual void install(Callbacks callbacks) = 0;
    virtual bool isReady() const = 0;
    virtual bool closed() const = 0;
    // Whether the client still has a worker process that has not exited.
    virtual bool processRunning() const = 0;
    virtual const std::set<std::string>& capabilities() const = 0;
    virtual std::int64_t queueLimit() const = 0;
    virtual std::int64_t instructionLimit() const = 0;
    // Completes exactly once; a request that cannot be admitted completes before this returns.
    virtual void request(const std::string& method, Json params, const std::string& id,
                         Completion completion) = 0;
    virtual void requestSnapshot(bool afterPending, std::function<void()> completion) = 0;
    virtual void fail(const std::string& message) = 0;

    // Run control: start the worker, shut it down, force-stop it.
    // Starts the worker for the folder (once per client).
    virtual void start(const std::string& /*folder*/) {}
    // Sends "shutdown"; answered or failed, the client then fails itself so the worker exits.
    virtual void shutdown() { fail("Disconnected · Connection closed."); }
    // Freezes and kills the worker and every process it started, through the process handle
    // only and only while the worker runs; false when nothing was signalled.
    virtual bool forceStopWorker() { return false; }
};

// The program's binding of a RuntimeClient.
class RuntimeWorkspaceClient final : public WorkspaceClient {
public:
    explicit RuntimeWorkspaceClient(std::shared_ptr<RuntimeClient> client);
    ~RuntimeWorkspaceClient() override;

    RuntimeClient& runtime() { return *client_; }
    const std::shared_ptr<RuntimeClient>& handle() const { return client_; }

    void install(Callbacks callbacks) override;
    bool isReady() const override { return client_->isReady(); }
    bool closed() const override { return client_->closed(); }
    bool processRunning() const override;
    const std::set<std::string>& capabilities() const override {
        return client_->capabilities();
    }
    std::int64_t queueLimit() const override { return client_->queueLimit(); }
    std::int64_t instructionLimit() const override { return client_->instructionLimit(); }
    void request(const std::string& method, Json params, const std::string& id,
                 Completion completion) override;
    void requestSnapshot(bool afterPending, std::function<void()> completion) override;
    void fail(const std::string& message) override { client_->fail(message); }
    void start(const std::string& folder) override { client_->start(folder); }
    void shutdown() override { client_->shutdown(); }
    bool forceStopWorker() override;

private:
    std::shared_ptr<RuntimeClient> client_;
};

} // namespace vaveviv::core
