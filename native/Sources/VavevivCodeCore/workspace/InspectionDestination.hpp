#pragma once
// What the inspector shows.

#include <string>

namespace vaveviv::core {

struct InspectionDestination {
    enum class Kind {
        file,
        diff,
        run,
        output,
        context,
        contextHistory,
        savedState,
        dazazod,
        requestPreview,
        receipts
    };
    Kind kind = Kind::file;
    std::string target; // the path, run id or conversation id the kind names; empty otherwise
    bool staged = false; // diff only

    friend bool operator==(const InspectionDestination&, const InspectionDestination&) = default;
};

} // namespace vaveviv::core
