/*
 * Runs the model methods in two halves. The loop half checks the request, draws a ticket for a
 * select and spawns a pool task with its own copies and shared handles; the task half does the
 * slow detection or discovery outside the state lock, enters the lock to read or change the
 * selection, and writes the answer after leaving it. A select changes the shared state and the
 * engine in the same locked section, so the catalogue it answers with matches what was applied.
 */
#include "ui/worker/model_tasks.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/provider_registry.hpp"
#include "infrastructure/providers/pricing_updater.hpp"
#include "infrastructure/providers/probe_cache.hpp"
#include "plumbing/json/access.hpp"
#include "ui/provider_rpc.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
namespace pj = plumbing::json;
namespace catalog = domain::types::provider_catalog_data;
namespace registry = domain::types::provider_registry;
using domain::types::ReasoningEffortLevel;

// One counter for the whole process, created on first use. It starts at 0, which is no select's
// ticket, because the first one drawn is 1.
std::atomic<std::uint64_t>& model_select_seq() {
    static std::atomic<std::uint64_t> seq{0};
    return seq;
}

// Reads several fields that must belong together, so call it with the state lock held, as both
// callers do inside `with`.
json catalog_reply(const WorkerSharedState& state, const std::vector<std::string>& local_models) {
    return provider_rpc::build_riveruvu_model_catalog_with_recent(state.provider, state.model, state.reasoning_effort,
                                                                  state.model_revision, local_models,
                                                                  state.recent_selections);
}

// The key the selection hands the engine: the vault's entry under the route's key id, else
// under the provider id.
std::optional<std::string> selection_key(const WorkerSharedState& state) {
    // Without a route both lookups use the provider id. With one, an entry under the route's key
    // id wins over an entry under the provider id. The key is returned as a copy.
    const auto* route = catalog::lookup_provider_descriptor(state.provider);
    const std::string key_id = route != nullptr ? std::string(route->credential_id) : state.provider;
    if (auto it = state.provider_keys.find(key_id); it != state.provider_keys.end()) return it->second;
    if (auto it = state.provider_keys.find(state.provider); it != state.provider_keys.end()) return it->second;
    return std::nullopt;
}

// The parse has three outcomes: refused, accepted without a level (the default), and a level.
// State and engine are set together in the last two, so the label shown and the effort in use
// agree.
void apply_reasoning(WorkerSharedState& state, core::AgentEngine& engine, const std::string& text) {
    auto level = ReasoningEffortLevel::parse_flexible(text);
    if (!level) return;  // a word the parser refuses changes nothing
    // The outer optional is set but the inner one is empty: the state shows the default's label,
    // while the engine gets no explicit effort.
    if (!*level) {
        state.reasoning_effort = kDefaultReasoning;
        engine.set_reasoning_effort(std::nullopt);
        return;
    }
    // The level's own label is stored, not the word the client sent, so different spellings of one
    // level end up as the same text.
    const std::string name(level->value().label());
    state.reasoning_effort = name;
    engine.set_reasoning_effort(name);
}

// The outcome is dropped on purpose: when the save fails, the selection still stands in memory and
// the select is answered as usual.
void persist_selection(const WorkerSharedState& state, const plumbing::env::Reader& env) {
    // A damaged or unreadable file is left as it is (the helper refuses to write over it).
    (void)VavevivUserConfig::load_change_save(
        [&](VavevivUserConfig& config, const ConfigLoadReport&) {
            config.record_recent_selection(state.provider, state.model, state.reasoning_effort);
            return true;
        },
        env);
}

// Steps 3 to 10 of a select that is still the newest.
void apply_selection(WorkerSharedState& state, core::AgentEngine& engine, const json& params,
                     const plumbing::env::Reader& env) {
    // A missing or empty member leaves its field alone, so a request with only "model" keeps
    // provider and reasoning. The provider must be settled before the key is looked up below,
    // since the lookup goes by `state.provider`.
    if (const std::string* provider = pj::non_empty_string_of(pj::member(params, "provider"))) {
        state.provider = registry::canonicalize_provider_id(*provider);
    }
    if (const std::string* model = pj::non_empty_string_of(pj::member(params, "model"))) state.model = *model;
    if (const std::string* effort = pj::non_empty_string_of(pj::member(params, "reasoningEffort"))) {
        apply_reasoning(state, engine, *effort);
    }

    // Held in a local because the switch gets only a view of the key.
    const auto key = selection_key(state);
    // When the configuration cannot be loaded the map stays empty and the switch goes ahead
    // without saved endpoints.
    std::map<std::string, std::string> endpoints;
    if (auto config = VavevivUserConfig::load(env)) endpoints = config->provider_endpoints;
    // No endpoint of our own: the route's or the configuration's applies.
    engine.provider_switcher().switch_http_provider_with_vault(
        state.provider, state.model, std::nullopt,
        key ? std::optional<std::string_view>(*key) : std::nullopt, state.provider_keys, endpoints);
    // The model is read back from the engine after the switch, so the recent entry, the saved
    // selection and the catalogue name what the engine holds rather than what was asked for.
    // Moving this below them would record the requested name.
    state.model = engine.config_snapshot().model;

    state.record_recent(state.provider, state.model, state.reasoning_effort);
    const json* persist = pj::member(params, "persist");
    if (persist != nullptr && persist->is_boolean() && persist->get<bool>()) persist_selection(state, env);
    // Raised under the same lock, before the caller builds the catalogue, so the reply carries the
    // new revision.
    state.model_revision += 1;
}

} // namespace

// The closures that need the engine share its ownership, so the services stay usable in a task
// that outlives the caller's handle. The live catalogue refresh goes to the global pricing
// registry and needs no engine.
ModelTaskServices ModelTaskServices::for_engine(const std::shared_ptr<core::AgentEngine>& engine) {
    ModelTaskServices services;
    services.detect_local_models = [engine] {
        return engine->provider_switcher().detect_local_models();
    };
    services.refresh_live_catalog = [] { (void)infrastructure::global_pricing_registry().refresh_live_catalog(); };
    services.refresh_catalog_in_background = [engine] {
        engine->provider_switcher().trigger_model_catalog_auto_refresh();
    };
    services.discover = [engine](std::string_view provider, const core::ProviderKeyVault& vault, bool refresh) {
        infrastructure::DiscoveryContext context;
        // Only a pointer to the caller's vault: it has to stay alive until the discovery returns.
        context.vault = &vault;
        return infrastructure::discover_provider_models(engine->provider_switcher(), provider,
                                                        refresh, context);
    };
    services.env = plumbing::env::process();
    return services;
}

// `fetch_add` gives the value before the addition, hence the 1: with the counter at 4 the ticket
// is 5, and the counter then reads 5 as well, which is how a task sees that its ticket is the
// newest.
std::uint64_t draw_model_select_ticket() { return model_select_seq().fetch_add(1) + 1; }
std::uint64_t current_model_select_ticket() { return model_select_seq().load(); }

void run_models_list(const WorkerRequest& request, const WorkerHandles& handles, const ModelTaskServices& services) {
    // Asked before the lock is taken, so a slow local server does not hold up others who need the
    // state.
    const auto local_models = services.detect_local_models();
    const json reply = handles.state->with([&](WorkerSharedState& state) { return catalog_reply(state, local_models); });
    emit_jsonl_line(*handles.out, response_result(request.id, reply));
}

void run_models_select(const WorkerRequest& request, const WorkerHandles& handles, const ModelTaskServices& services,
                       std::uint64_t ticket) {
    const auto local_models = services.detect_local_models();
    bool applied = false;
    const json reply = handles.state->with([&](WorkerSharedState& state) {
        // Checked inside the lock, right before the change. If tickets 5 and 6 are drawn before
        // either task gets here, 5 finds the counter at 6 and changes nothing, whichever runs
        // first; it still answers, with the selection as it stands.
        if (current_model_select_ticket() == ticket) {
            apply_selection(state, *handles.engine, request.params, services.env);
            applied = true;
        }
        return catalog_reply(state, local_models);
    });
    emit_jsonl_line(*handles.out, response_result(request.id, reply));
    // The event follows the answer and carries the same catalogue, taken under the lock, even if
    // the state has moved on since.
    if (applied) {
        emit_seq_event(*handles.out, *handles.events,
                       event_frame("models.changed", request.workspace, request.session, reply));
    }
}

void run_models_discover(const WorkerRequest& request, const WorkerHandles& handles,
                         const ModelTaskServices& services, bool refresh) {
    if (refresh) services.refresh_live_catalog();
    else services.refresh_catalog_in_background();
    std::string provider;
    core::ProviderKeyVault keys;
    // Provider and keys are copied under the lock, so the discovery can wait on the network
    // without holding it. An empty "provider" text counts as asked and does not fall back to the
    // selection.
    handles.state->with([&](WorkerSharedState& state) {
        const std::string* asked = pj::string_of(pj::member(request.params, "provider"));
        provider = asked != nullptr ? *asked : state.provider;
        keys = state.provider_keys;
    });
    const auto discovered = services.discover(provider, keys, refresh);
    emit_jsonl_line(*handles.out,
                    response_result(request.id, provider_rpc::build_riveruvu_model_discovery(provider, discovered)));
}

namespace {

// Spawns a model task that runs `body` over its own handles and gives the lane permit back
// when it ends.
void spawn_model_body(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission& admitted,
                      void (*body)(const WorkerRequest&, const WorkerHandles&, const ModelTaskServices&,
                                   std::uint64_t value),
                      std::uint64_t value) {
    // Drops finished tasks first, so the list does not keep growing with each request.
    handles.tasks.prune_finished();
    // The task's own handles: everything it touches is shared, so it may outlive the loop.
    auto task_handles = share_for_task(handles);
    auto services = std::make_shared<ModelTaskServices>(ModelTaskServices::for_engine(handles.engine));
    // The task gets its own copy of the request, because the loop's reference may be gone by the
    // time it runs. The admission must hold a lane permit: `shared_lane` dereferences it without a
    // check.
    auto shared_request = std::make_shared<WorkerRequest>(request);
    handles.tasks.add(spawn_pool_task([=, held = admitted.shared_lane()]() mutable {
        body(*shared_request, *task_handles, *services, value);
        held.reset();  // the lane permit is given back when the task ends
    }));
}

bool refresh_flag_of(const WorkerRequest& request) {
    const json* refresh_flag = pj::member(request.params, "refresh");
    return refresh_flag != nullptr && refresh_flag->is_boolean() && refresh_flag->get<bool>();
}

} // namespace

void models_list(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    spawn_model_body(request, handles, admitted,
                     [](const WorkerRequest& r, const WorkerHandles& h, const ModelTaskServices& s, std::uint64_t) {
                         run_models_list(r, h, s);
                     },
                     0);
}

// A retired route is refused before a ticket is drawn, so the refused request does not outdate an
// earlier select that is still waiting to apply. On that path the admission's permit goes back
// when the function returns.
void models_select(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    const std::string* provider = pj::non_empty_string_of(pj::member(request.params, "provider"));
    const auto* route = provider != nullptr ? catalog::lookup_provider_descriptor(*provider) : nullptr;
    if (route != nullptr && route->retired) {
        emit_jsonl_line(*handles.out, response_error(request.id, -32602, domain::types::kRetiredRouteRefusal));
        return;
    }
    // Drawn here on the loop, so tickets follow the order in which requests were handled, not the
    // order in which tasks start.
    spawn_model_body(request, handles, admitted, run_models_select, draw_model_select_ticket());
}

// The body is a plain function pointer and its lambda cannot capture, so the flag travels as the
// number 1 or 0.
void models_discover(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    spawn_model_body(request, handles, admitted,
                     [](const WorkerRequest& r, const WorkerHandles& h, const ModelTaskServices& s,
                        std::uint64_t refresh) { run_models_discover(r, h, s, refresh != 0); },
                     refresh_flag_of(request) ? 1 : 0);
}

void models_refresh(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted) {
    spawn_model_body(request, handles, admitted,
                     [](const WorkerRequest& r, const WorkerHandles& h, const ModelTaskServices& s, std::uint64_t) {
                         run_models_discover(r, h, s, true);
                     },
                     0);
}

} // namespace dz::ui::worker
