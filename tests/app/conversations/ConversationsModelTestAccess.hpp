#pragma once
// The stale-reply generations of the conversations, for tests that check a teardown or a new
// connection drops every reply still awaited.
#include <cstdint>

#include "VavevivCodeCore/conversations/ConversationsModel.hpp"

namespace vaveviv::core {

struct ConversationsModelTestAccess {
    static std::int64_t listGeneration(const ConversationsModel& model) {
        return model.listGeneration_;
    }
    static std::int64_t switchGeneration(const ConversationsModel& model) {
        return model.switchGeneration_;
    }
};

} // namespace vaveviv::core
