#pragma once
// What an engine needs from outside the core layer, gathered in one record so that the
// bootstrap wires the real services once and tests hand in fakes. Every slot is read only
// at the moments the engine's operations name; none is called at construction except the
// snapshot store opener, the session VFS factory and the profile source.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/agent_profile_source.hpp"
#include "core/ci_gate_runner.hpp"
#include "core/credential_environment.hpp"
#include "core/git_setup_watch.hpp"
#include "core/session_vfs.hpp"
#include "core/skill_services.hpp"
#include "core/slash_command_handler.hpp"
#include "core/tool_batch_runner.hpp"
#include "core/tool_registry.hpp"
#include "core/workspace_prompt_probe.hpp"
#include "core/workspace_snapshot_cas.hpp"
#include "domain/interfaces/llm_provider.hpp"
#include "domain/interfaces/model_pricing_registry.hpp"
#include "domain/types/provider_catalog_data.hpp"
#include "domain/types/runtime.hpp"
#include "plumbing/epoch_clock.hpp"

namespace dz::core {

using LlmProviderHandle = domain::interfaces::SharedLlmProvider;

// The snapshot store of one workspace and its receipts log; usually one object behind both.
struct WorkspaceStoreHandles {
    std::shared_ptr<IWorkspaceSnapshotCas> snapshots;
    std::shared_ptr<IWorkspaceReceiptLog> receipts;
};

// Opens (creating its folder when missing) the store of a workspace root; never fails.
using WorkspaceStoreOpener = std::function<WorkspaceStoreHandles(const std::string& workspace_root)>;

// What building an HTTP provider for a route takes. Providers are immutable once shared, so
// the dialect is part of the construction.
struct HttpProviderSpec {
    std::string provider_id;
    std::string endpoint;
    std::optional<std::string> api_key;
    std::uint64_t request_timeout_ms = 0;
    domain::types::WireDialect wire_dialect = domain::types::WireDialect::ChatCompletions;
    // Set when the dialect came from the configuration's override rather than the route.
    bool wire_dialect_pinned = false;
};

using HttpProviderFactory = std::function<LlmProviderHandle(const HttpProviderSpec& spec)>;

// Waits out a backoff pause. With a token the wait ends as soon as the token is cancelled;
// the result tells whether it was.
using BackoffSleeper =
    std::function<bool(std::chrono::milliseconds delay, const std::optional<domain::types::CancellationToken>& token)>;

// A timed wait on the token (or a plain sleep without one).
bool sleep_on_token(std::chrono::milliseconds delay, const std::optional<domain::types::CancellationToken>& token);

// Tells the person running the engine something that must not go unnoticed.
using WarningSink = std::function<void(std::string_view line)>;

// Writes the line and a line feed to standard error.
void write_warning_to_stderr(std::string_view line);

struct EngineServices {
    WorkspaceStoreOpener open_workspace_store;
    // Whether the engine opens its snapshot store, and reads the recent receipts from the
    // store's log, the first time it uses them rather than as it is built. The program's
    // engines do, so that a start answers before it pays for the store.
    bool open_workspace_store_on_first_use = false;
    std::function<std::unique_ptr<ISessionVfs>()> make_session_vfs;
    std::shared_ptr<const IAgentProfileSource> profiles;
    // The built-in CI gate runner.
    std::shared_ptr<const ICiGateRunner> ci_gate_runner;
    HttpProviderFactory make_http_provider;
    // The process-wide model catalog.
    std::shared_ptr<domain::interfaces::IModelPricingRegistry> pricing;
    // Model names of the local model server.
    std::function<std::vector<std::string>()> detect_local_models;
    // Whether a ChatGPT account is signed in, for reports of the route a keyless OpenAI
    // request takes. None: no account.
    std::function<bool()> chatgpt_account_signed_in;
    // Tools of the registry `AgentEngine::create` builds.
    ToolRegistryServices tool_services;
    CredentialEnvironment environment;
    // What a turn composes its prompt from: the workspace facts and the skills.
    std::shared_ptr<const IWorkspacePromptProbe> prompt_probe;
    std::shared_ptr<const ISkillsIngestor> skills;
    // The registry's scheduler and output governor, which run the tool calls of a turn.
    std::shared_ptr<const IToolBatchRunner> tool_batches = registry_tool_batch_runner();
    // Watches the git setup the tool batches of a turn can reach; none watches nothing
    // (tests of the turn loop that run no real tools).
    std::shared_ptr<const IGitSetupWatcher> git_setup;
    // None: no input is a slash command, and "/..." goes to the model like any instruction.
    std::shared_ptr<const ISlashCommandHandler> slash_commands;
    plumbing::EpochClock clock = plumbing::now_epoch_ms;
    BackoffSleeper sleep = sleep_on_token;
    // Failures that leave a turn without its safety net or its record (see `TurnOutput::notes`)
    // are said here as well as in the progress lines, which a caller may not show.
    WarningSink warn = write_warning_to_stderr;
};

} // namespace dz::core
