#include "ui/worker/worker_shared_state.hpp"

#include <algorithm>

#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/provider_registry.hpp"
#include "infrastructure/engine_service_wiring.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/utf8.hpp"
#include "ui/provider_rpc.hpp"

namespace dz::ui::worker {

namespace registry = domain::types::provider_registry;
using nlohmann::json;

json conversation_record(std::string_view id, std::string_view title, std::uint64_t now_ms) {
    const double at = static_cast<double>(now_ms);
    return json{{"id", id}, {"title", title}, {"createdAt", at}, {"updatedAt", at}};
}

std::string worker_reasoning_label(const std::optional<std::string>& configured) {
    if (!configured) return std::string(kDefaultReasoning);
    const std::string text = plumbing::ascii_lower(plumbing::utf8::trim(*configured));
    if (text == "off" || text == "none" || text == "disabled") return "none";
    if (text == "low" || text == "medium" || text == "high" || text == "xhigh") return text;
    return std::string(kDefaultReasoning);
}

WorkerSharedState WorkerSharedState::with_initial_model(std::string model, std::uint64_t now_ms) {
    WorkerSharedState state;
    state.model = std::move(model);
    state.conversations.push_back(conversation_record(kDefaultConversationId, kDefaultConversationTitle, now_ms));
    return state;
}

WorkerSharedState WorkerSharedState::from_engine_config(const domain::types::AgentConfig& config, Sources sources) {
    if (!sources.load_user_config) sources.load_user_config = [] { return VavevivUserConfig::load(); };
    if (!sources.env) sources.env = plumbing::env::process();
    if (!sources.has_chatgpt_account) {
        sources.has_chatgpt_account = [] { return infrastructure::default_account_store()->has_active_account(); };
    }
    if (!sources.now_ms) sources.now_ms = plumbing::now_epoch_ms;

    WorkerSharedState state = with_initial_model(config.model, sources.now_ms());
    state.reasoning_effort = worker_reasoning_label(config.reasoning_effort);

    // The vault holds the keys the user saved, never those of the environment: a status reply
    // calls a key "saved" only when it is in the vault. The engine keeps its own keys, the
    // environment's included, for the routes it builds.
    const auto user_config = sources.load_user_config();
    auto start = provider_rpc::starting_provider_vault(config.provider, user_config);
    state.provider_keys = std::move(start.vault);
    state.provider = std::move(start.selected_provider);
    if (user_config) state.recent_selections = user_config->parsed_recent_selections();

    // The selection names the account's route only when the engine's requests really take
    // it: no key reached the engine (from the environment, the workspace `.env` or the saved
    // keys) and an account is signed in - the rule the HTTP provider sends by.
    if (state.provider == "openai" && !state.provider_keys.contains("openai")) {
        const auto env_key = sources.env("OPENAI_API_KEY");
        const bool env_key_usable =
            env_key && plumbing::utf8::is_valid(*env_key) && !plumbing::utf8::is_blank(*env_key);
        const bool engine_has_key = config.api_key && !plumbing::utf8::is_blank(*config.api_key);
        const bool account_route = domain::types::provider_catalog_data::route_uses_chatgpt_account(
            "openai", config.base_url, domain::types::kDefaultOpenAiBaseUrl, env_key_usable || engine_has_key);
        if (account_route && sources.has_chatgpt_account()) state.provider = kDefaultWorkerProvider;
    }
    return state;
}

void WorkerSharedState::record_recent(std::string_view provider_id, std::string_view model_id,
                                      std::string_view reasoning) {
    const std::string canonical = registry::canonicalize_provider_id(provider_id);
    const std::string_view trimmed_model = plumbing::utf8::trim(model_id);
    if (canonical.empty() || canonical == "scripted" || trimmed_model.empty()) return;
    std::string_view trimmed_reasoning = plumbing::utf8::trim(reasoning);
    if (trimmed_reasoning.empty()) trimmed_reasoning = kDefaultReasoning;

    std::erase_if(recent_selections, [&](const RecentSelection& entry) {
        return entry.provider == canonical && entry.model == trimmed_model;
    });
    recent_selections.insert(recent_selections.begin(),
                             RecentSelection{canonical, std::string(trimmed_model), std::string(trimmed_reasoning)});
    if (recent_selections.size() > kMaxRecentSelections) recent_selections.resize(kMaxRecentSelections);
}

namespace {

const std::string* run_id_of(const json& record) {
    auto it = record.find("id");
    return it != record.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

std::string seal_of(const json& record) { return plumbing::sha256_hex(plumbing::json::to_compact(record)); }

} // namespace

void WorkerSharedState::store_run(json record) {
    const std::string* id = run_id_of(record);
    const std::string key = id != nullptr ? *id : std::string();
    std::string seal = seal_of(record);
    auto same = std::ranges::find_if(runs, [&](const json& run) {
        const std::string* other = run_id_of(run);
        return id != nullptr && other != nullptr && *other == *id;
    });
    if (same != runs.end()) {
        *same = std::move(record);
    } else {
        runs.push_back(std::move(record));
        while (runs.size() > kMaxWorkerRuns) {
            if (const std::string* dropped = run_id_of(runs.front())) run_seals.erase(*dropped);
            runs.erase(runs.begin());
        }
    }
    run_seals.insert_or_assign(key, std::move(seal));
}

bool WorkerSharedState::run_seal_holds(std::string_view run_id) const {
    auto seal = run_seals.find(std::string(run_id));
    if (seal == run_seals.end()) return false;
    auto run = std::ranges::find_if(runs, [&](const json& record) {
        const std::string* id = run_id_of(record);
        return id != nullptr && *id == run_id;
    });
    return run != runs.end() && seal_of(*run) == seal->second;
}

void WorkerSharedState::add_swarm_formation(json record) {
    swarm_formations.push_back(std::move(record));
    if (swarm_formations.size() > kMaxSwarmFormations) {
        swarm_formations.erase(swarm_formations.begin(),
                               swarm_formations.end() - static_cast<std::ptrdiff_t>(kMaxSwarmFormations));
    }
}

} // namespace dz::ui::worker
