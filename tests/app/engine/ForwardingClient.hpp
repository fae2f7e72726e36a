/*
 * Passes the calls of the WorkspaceClient interface on to a binding it owns, with one overridable
 * hook in the path of requests. A request first goes to sending, and the completion that comes
 * back is what the binding receives. Derived classes override sending instead of request; without
 * an override the completion passes through unchanged. Requests made through inner skip the hook.
 */
#pragma once
// The program's own binding to the engine, with each request shown to the test before it is
// sent: `sending` may record it and may wrap its completion.
#include <memory>
#include <set>
#include <string>

#include "VavevivCodeCore/engine/WorkspaceClient.hpp"

namespace vaveviv::testing {

class ForwardingClient : public core::WorkspaceClient {
public:
    explicit ForwardingClient(std::shared_ptr<core::RuntimeClient> runtime)
        : inner_(std::move(runtime)) {}

    core::RuntimeClient& runtime() { return inner_.runtime(); }
    void install(Callbacks callbacks) override { inner_.install(std::move(callbacks)); }
    bool isReady() const override { return inner_.isReady(); }
    bool closed() const override { return inner_.closed(); }
    bool processRunning() const override { return inner_.processRunning(); }
    const std::set<std::string>& capabilities() const override { return inner_.capabilities(); }
    std::int64_t queueLimit() const override { return inner_.queueLimit(); }
    std::int64_t instructionLimit() const override { return inner_.instructionLimit(); }
    // Final, so that no derived class can send a request past the hook.
    void request(const std::string& method, core::Json params, const std::string& id,
                 core::Completion completion) final {
        // The hook must run before the parameters are moved on the next line, or it would see an
        // emptied value.
        auto completed = sending(method, params, id, std::move(completion));
        inner_.request(method, std::move(params), id, std::move(completed));
    }
    void requestSnapshot(bool afterPending, std::function<void()> completion) override {
        inner_.requestSnapshot(afterPending, std::move(completion));
    }
    void fail(const std::string& message) override { inner_.fail(message); }

protected:
    virtual core::Completion sending(const std::string& /*method*/, const core::Json& /*params*/,
                                     const std::string& /*id*/, core::Completion completion) {
        return completion;
    }
    core::RuntimeWorkspaceClient& inner() { return inner_; }

private:
    core::RuntimeWorkspaceClient inner_;
};

} // namespace vaveviv::testing
