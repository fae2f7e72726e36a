#pragma once
// The rail of turn markers beside the transcript, as far as the window's core fills it.

#include <cstdint>
#include <string>

namespace vaveviv::core {

struct TurnScrubberRail {
    // One marker: a user's instruction or side question, or the empty-state row.
    struct TurnItem {
        std::int64_t index = 0; // 0-based turn number
        std::int64_t rowIndex = 0; // position of the turn's row in the transcript
        std::string preview;
        bool isActive = false;
        bool isError = false;
        bool isWaitingReview = false;

        friend bool operator==(const TurnItem&, const TurnItem&) = default;
    };
};

} // namespace vaveviv::core
