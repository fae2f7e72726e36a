#pragma once
// What the review of one saved formation offers: its status, its id, whether its parent run
// can continue from the specialist reports, its merged specialists, the steps it allows and the
// alert's buttons in order.

#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct FormationHistoryReviewModel {
    std::string status; // "unknown" when the entry has none
    std::optional<std::string> formationId;
    // `automatic` is true and `parentRunQueued` is not false (absent counts as queued).
    bool automatic = false;
    Json::array_t assignments;
    bool canRecover = false;
    bool canResume = false;
    bool canInspect = false;
    std::vector<std::string> buttonTitles;

    explicit FormationHistoryReviewModel(const Json& entry);

    // Whether a formation record's parent run continues from its specialist reports.
    static bool automaticOf(const Json& record);
};

} // namespace vaveviv::core
