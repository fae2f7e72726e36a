/*
 * Builds engines: `create` makes a fresh memory store and tool registry, `build_specialist` makes
 * a registry over the parent's memory, and both hand over to `with_shared_substrate`. That step
 * computes what can be derived from the arguments while they are still intact, gathers it in a
 * `Prepared` and moves it into the private constructor. A specialist is then adjusted after
 * construction, so its flag, gate runner and posture must be set before the engine is shared with
 * other threads.
 */
#include "core/engine.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "core/session_cache_key.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

using domain::types::AgentConfig;
using domain::types::AgentProfile;
using domain::types::ExecutionPosture;

namespace {

// A profile chosen by name counts as explicit unless the name is the default profile's.
bool names_explicit_profile(const AgentConfig& config) {
    if (config.profile.empty()) return false;
    // Only the configured name is trimmed and lower-cased, so the constant must itself be lower
    // case without surrounding blanks for the two to match.
    return plumbing::ascii_lower(plumbing::utf8::trim(config.profile)) != domain::types::kDefaultProfile;
}

// Never reports an error: an empty name skips loading the workspace profiles, and a name found
// nowhere gives the default profile.
AgentProfile resolve_initial_profile(const IAgentProfileSource& profiles, const AgentConfig& config,
                                     const std::string& workspace_root) {
    if (config.profile.empty()) return profiles.default_profile();
    const auto workspace_profiles = profiles.load_workspace_profiles(workspace_root);
    if (auto found = profiles.resolve_with_custom(config.profile, workspace_profiles)) return std::move(*found);
    return profiles.default_profile();
}

} // namespace

// Everything the constructor moves into place, computed beforehand in the order the fields
// are initialised from.
struct AgentEngine::Prepared {
    // `with_shared_substrate` fills these fields by position, so a field added or moved here needs
    // the same place there.
    std::string workspace_root;
    MemoryStoreHandle memory;
    std::shared_ptr<ToolRegistry> tool_registry;
    EngineServices services;
    AgentConfig config;
    SessionStore session;
    std::unique_ptr<ISessionVfs> vfs;
    LlmProviderHandle provider;
    AgentProfile profile;
    bool profile_explicit = false;
    std::string session_cache_key;
};

// Members are initialised in the order the class declares them, whatever the order here. The gate
// runner is therefore copied before `services` is moved away, and the default posture is read
// before `profile` is. The workspace store takes its opener and root from the members, because the
// prepared values have been moved from by then.
AgentEngine::AgentEngine(Prepared prepared)
    : workspace_root_(std::move(prepared.workspace_root)),
      memory_(std::move(prepared.memory)),
      tool_registry_(std::move(prepared.tool_registry)),
      request_queue_(RuntimeRequestQueue::create()),
      ci_gate_runner_(prepared.services.ci_gate_runner),
      services_(std::move(prepared.services)),
      config_(std::move(prepared.config)),
      session_(std::move(prepared.session)),
      vfs_(std::move(prepared.vfs)),
      compaction_policy_{},
      provider_(std::move(prepared.provider)),
      workspace_store_(services_.open_workspace_store, workspace_root_, kRecentReceiptCount),
      prefix_status_label_(std::string(domain::kPrefixStatusUninitialized)),
      posture_(prepared.profile.defaultPosture),
      profile_(std::move(prepared.profile)),
      session_cache_key_(std::move(prepared.session_cache_key)),
      profile_explicit_(prepared.profile_explicit) {
    if (!services_.open_workspace_store_on_first_use) workspace_store_.open();
}

AgentEngine::~AgentEngine() = default;

std::shared_ptr<AgentEngine> AgentEngine::create(std::string workspace_root, AgentConfig config,
                                                 LlmProviderHandle provider, EngineServices services) {
    auto memory = std::make_shared<SharedMemoryStore>();
    auto registry = ToolRegistry::create(memory, services.tool_services);
    // The registry already shares `memory` and has been given `services.tool_services`, so both
    // can be moved from here.
    return with_shared_substrate(std::move(workspace_root), std::move(config), std::move(provider),
                                 std::move(memory), std::move(registry), std::move(services));
}

std::shared_ptr<AgentEngine> AgentEngine::with_shared_substrate(std::string workspace_root, AgentConfig config,
                                                                LlmProviderHandle provider, MemoryStoreHandle memory,
                                                                std::shared_ptr<ToolRegistry> tool_registry,
                                                                EngineServices services) {
    // In the construction order: session with its system message, profile, then the cache
    // key. The snapshot store and its receipts follow as the engine is built, or when first
    // used where the services ask for that.
    auto session = SessionStore::with_system_prompt(workspace_root, config.system_prompt, services.clock);
    auto vfs = services.make_session_vfs();
    auto profile = resolve_initial_profile(*services.profiles, config, workspace_root);
    const bool profile_explicit = names_explicit_profile(config);
    auto key = generate_session_cache_key(workspace_root);
    // The arguments are given up only here; the session, vfs, profile and cache key above still
    // read `workspace_root`, `config` and `services`.
    Prepared prepared{std::move(workspace_root), std::move(memory),  std::move(tool_registry),
                      std::move(services),       std::move(config),  std::move(session),
                      std::move(vfs),            std::move(provider), std::move(profile),
                      profile_explicit,          std::move(key)};
    // The constructor is private, which rules out `std::make_shared`.
    return std::shared_ptr<AgentEngine>(new AgentEngine(std::move(prepared)));
}

std::shared_ptr<AgentEngine> AgentEngine::build_specialist(const AgentEngine& parent, AgentConfig config,
                                                           WorkspaceStoreOpener store_opener) {
    auto registry = ToolRegistry::create(parent.memory_, parent.services_.tool_services);
    registry->set_exclude_swarm(true);
    // A copy, so a replaced store opener affects the specialist alone.
    EngineServices services = parent.services_;
    if (store_opener) services.open_workspace_store = std::move(store_opener);
    // The provider handle is the one active now; a later swap in the parent does not reach the
    // specialist.
    auto child = with_shared_substrate(parent.workspace_root_, std::move(config), parent.provider_arc(),
                                       parent.memory_, std::move(registry), std::move(services));
    child->specialist_ = true;
    // The constructor took the runner from the services, which do not know of a replacement. The
    // flag is passed on too, so a specialist built from this child inherits the runner as well.
    if (parent.ci_gate_runner_replaced_) {
        child->ci_gate_runner_ = parent.ci_gate_runner_;
        child->ci_gate_runner_replaced_ = true;
    }
    // Overrides the default posture of the child's profile with the one in force in the parent.
    child->set_posture(parent.current_posture());
    return child;
}

void AgentEngine::replace_ci_gate_runner(std::shared_ptr<const ICiGateRunner> runner) {
    // `services_` keeps the runner it was built with; the flag records that the two now differ.
    ci_gate_runner_ = std::move(runner);
    ci_gate_runner_replaced_ = true;
}

} // namespace dz::core
