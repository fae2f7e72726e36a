#pragma once
// A recording request function for the model window and the reasoning picker: every request is
// kept with its completion until the test answers it.

#include <algorithm>
#include <string>
#include <vector>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::testing {

class RecordingEngine {
public:
    struct Call {
        std::string method;
        core::Json params;
        core::Completion done;
    };

    std::vector<Call> calls;

    auto function() {
        return [this](const std::string& method, core::Json params, core::Completion done) {
            calls.push_back(Call{method, std::move(params), std::move(done)});
        };
    }

    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& call : calls) out.push_back(call.method);
        return out;
    }
    std::size_t count(const std::string& method) const {
        return static_cast<std::size_t>(std::ranges::count(calls, method, &Call::method));
    }
    const Call* last(const std::string& method) const {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->method == method) return &*it;
        return nullptr;
    }
    bool open(const std::string& method) const {
        return std::ranges::any_of(calls, [&](const Call& call) {
            return call.method == method && call.done;
        });
    }
    // Answers the oldest unanswered request of `method`; false when there is none.
    bool answer(const std::string& method, core::RequestResult result) {
        for (auto& call : calls) {
            if (call.method != method || !call.done) continue;
            auto done = std::move(call.done);
            call.done = nullptr;
            done(std::move(result));
            return true;
        }
        return false;
    }
    bool fail(const std::string& method, const std::string& message) {
        return answer(method, std::unexpected(core::RequestError(
                                  core::RuntimeFailure{message, false, {}})));
    }
};

} // namespace vaveviv::testing
