/*
 * Builds the sentence for each kind of refused lane admission, taking the lane's text from the
 * EnumTraits table through lane_name.
 */
#include "domain/types/capability_admission.hpp"

#include <fmt/format.h>

namespace dz::domain::types {

std::string_view lane_name(CapabilityLane lane) { return plumbing::json::enum_text(lane); }

std::string CapabilityAdmissionError::message() const {
    switch (kind) {
    case Kind::Saturated:
        return fmt::format("Capability lane '{}' is saturated ({} in-flight cap); retry shortly.", lane_name(lane),
                           value);
    case Kind::TimedOut:
        return fmt::format("Timed out after {}ms waiting for capacity on capability lane '{}'.", value,
                           lane_name(lane));
    case Kind::Closed: return fmt::format("Capability lane '{}' is closed.", lane_name(lane));
    }
    // Reached only if kind holds a value outside its three enumerators, for example after a cast;
    // the text is then empty.
    return {};
}

} // namespace dz::domain::types
