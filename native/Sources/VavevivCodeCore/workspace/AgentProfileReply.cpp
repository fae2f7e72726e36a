/*
 * Reads a reply leniently, so a field that cannot be read falls back or stays unset, and words the
 * notice from the result.
 */
#include "VavevivCodeCore/workspace/AgentProfileReply.hpp"

namespace vaveviv::core {

AgentProfileReply AgentProfileReply::read(const Json& reply, const std::string& requested) {
    AgentProfileReply out;
    const auto* profile = jsonMember(reply, "activeProfile");
    const bool isProfile = profile != nullptr && profile->is_object();
    const auto* id = isProfile ? jsonText(*profile, "id") : nullptr;
    const auto* name = isProfile ? jsonText(*profile, "name") : nullptr;
    out.id = id ? *id : requested;
    // The id must be settled first: with no profile and "dev" requested, both id and name become
    // "dev".
    out.name = name ? *name : out.id;
    if (const auto* posture = jsonText(reply, "posture"))
        out.posture = ExecutionPostureStop::parse(*posture);
    return out;
}

std::string AgentProfileReply::notice() const { return "Active profile switched to " + name + "."; }

} // namespace vaveviv::core
