#include "ui/worker/profile_methods.hpp"

#include <nlohmann/json.hpp>

#include "domain/types/profile_types.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/utf8.hpp"
#include "ui/error_codes.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;

// The identifier a `profile.set` request names: `id` when the key is there (a value that is
// not text names nothing, and `profile` is not looked at then), else `profile`; the empty
// text when neither gives one.
std::string profile_id_of(const json& params) {
    if (!params.is_object()) return {};
    if (const json* id = pj::member(params, "id")) {
        const std::string* text = pj::string_of(id);
        return text != nullptr ? *text : std::string();
    }
    const std::string* profile = pj::string_of(pj::member(params, "profile"));
    return profile != nullptr ? *profile : std::string();
}

// The refusal worded as the engine words an id it cannot resolve.
Error unknown_profile(std::string_view id) {
    return Error::coded(std::string(error_codes::kUnknownProfile), "Unknown agent profile '" + std::string(id) + "'");
}

} // namespace

json active_profile_answer(core::AgentEngine& engine) {
    return domain::types::agent_profile_to_value(engine.active_profile());
}

Result<json> set_profile_answer(const json& params, core::AgentEngine& engine) {
    const std::string id = profile_id_of(params);
    // The profile source reads a blank id as the default profile, which suits a
    // configuration without a profile line; a client that switches profiles must name
    // one, so a request without a usable id is refused here, before the source is asked.
    if (plumbing::utf8::trim(id).empty()) return std::unexpected(unknown_profile(id));
    auto profile = engine.set_profile(id);
    if (!profile)
        return std::unexpected(Error::coded(std::string(error_codes::kUnknownProfile), profile.error().message));
    return json{{"activeProfile", domain::types::agent_profile_to_value(*profile)},
                {"posture", engine.current_posture().wire_name()}};
}

json profile_list_answer(core::AgentEngine& engine) {
    using domain::types::agent_profile_to_value;
    json profiles = json::array();
    for (const auto& profile : engine.list_profiles())
        profiles.push_back(agent_profile_to_value(profile));
    return json{{"activeProfile", agent_profile_to_value(engine.active_profile())},
                {"profiles", std::move(profiles)}};
}

json ci_gate_answer(core::AgentEngine& engine) {
    return domain::types::ci_gate_receipt_to_value(engine.run_ci_gate_now());
}

} // namespace dz::ui::worker
