/*
 * Both completion methods lead to `answer_for`, which records the request, takes the next scripted
 * result and runs the hook before returning it. The recording state is mutable because those
 * methods are const, and one mutex guards it together with the script and the hook. The hook
 * itself runs unlocked.
 */
#pragma once
// A provider for engine tests: answers from a queue of results the test sets (the last one
// repeats when the queue runs out), records every request it received and whether a listener
// came with it, and can run a hook before answering (for example to cancel the turn).

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "domain/interfaces/llm_provider.hpp"

namespace dz::testing {

class FakeLlmProvider final : public domain::interfaces::ILlmProvider {
public:
    using Result = domain::interfaces::ProviderResult;

    // With an empty script every call fails with the transport error "no scripted answer".
    explicit FakeLlmProvider(std::string name = "fake", std::vector<Result> script = {})
        : name_(std::move(name)), script_(script.begin(), script.end()) {}

    static Result answer(std::string text) {
        domain::types::ProviderResponse response;
        response.content = std::move(text);
        return response;
    }
    // The retryable flag is worked out from the status by the domain's own rule, so a test cannot
    // script a status and flag that disagree.
    static Result http_error(std::uint16_t status, std::string body,
                             std::optional<std::uint64_t> retry_after_ms = std::nullopt) {
        return std::unexpected(domain::types::ProviderError{domain::types::ProviderError::Http{
            status, std::move(body), retry_after_ms, domain::types::is_retryable_provider_status(status)}});
    }

    std::string name() const override { return name_; }

    Result complete(domain::types::ProviderRequest request,
                    std::optional<domain::types::CancellationToken> cancel) const override {
        return answer_for(std::move(request), std::move(cancel), false);
    }
    Result complete_with_progress(domain::types::ProviderRequest request,
                                  std::optional<domain::types::CancellationToken> cancel,
                                  domain::types::ProgressListener progress) const override {
        // Only the presence of the listener is noted; it is never called, so no progress reaches
        // it.
        return answer_for(std::move(request), std::move(cancel), progress != nullptr);
    }

    // Replaces whatever is left of the old script. The recorded requests stay, so call numbers
    // continue.
    void set_script(std::vector<Result> script) {
        std::lock_guard lock(mutex_);
        script_.assign(script.begin(), script.end());
    }
    // The hook gets a call number that starts at 1 and counts every request so far.
    void set_hook(std::function<void(std::size_t call)> hook) {
        std::lock_guard lock(mutex_);
        hook_ = std::move(hook);
    }
    std::vector<domain::types::ProviderRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // Entry i belongs to entry i of `requests()`, as both are appended under the same lock.
    std::vector<bool> listened() const {
        std::lock_guard lock(mutex_);
        return listened_;
    }
    std::size_t calls() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

private:
    // The cancellation token is ignored, so a cancelled call still returns its scripted result.
    Result answer_for(domain::types::ProviderRequest request, std::optional<domain::types::CancellationToken>,
                      bool with_listener) const {
        std::function<void(std::size_t)> hook;
        Result result = std::unexpected(
            domain::types::ProviderError{domain::types::ProviderError::Transport{"no scripted answer"}});
        std::size_t call = 0;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(std::move(request));
            listened_.push_back(with_listener);
            call = requests_.size();
            if (!script_.empty()) {
                result = script_.front();
                // The last result is never removed: a script of A, B answers A, B, B and so on.
                if (script_.size() > 1) script_.pop_front();
            }
            hook = hook_;
        }
        // Runs after the lock is released, so it may call `set_script` or `requests`. This call's
        // result is already chosen by then, so a new script takes effect from the next call.
        if (hook) hook(call);
        return result;
    }

    std::string name_;
    mutable std::mutex mutex_;
    mutable std::deque<Result> script_;
    mutable std::vector<domain::types::ProviderRequest> requests_;
    mutable std::vector<bool> listened_;
    std::function<void(std::size_t)> hook_;
};

} // namespace dz::testing
