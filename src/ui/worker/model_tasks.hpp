#pragma once
// The four model methods, each run as a task on the external_network lane because each may
// wait on the network: `models.list` and `models.select` ask the local model server,
// `models.discover` and `models.refresh` a provider's live model list.
//
// `models.select` carries a ticket from one process-wide counter, drawn when the loop spawns
// it: only the newest accepted select changes the selection, and only it announces
// "models.changed". All its state changes happen in one section under the state lock,
// with the engine switch and the user-configuration write nested inside it.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine_provider_access.hpp"
#include "plumbing/env.hpp"
#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

// What the model tasks ask of the world besides the engine; `for_engine` fills in the real
// ones.
struct ModelTaskServices {
    std::function<std::vector<std::string>()> detect_local_models;
    // Awaited before a refreshing discovery; its outcome is ignored.
    std::function<void()> refresh_live_catalog;
    // Asked instead: starts a background refresh when the catalog is stale.
    std::function<void()> refresh_catalog_in_background;
    std::function<std::vector<std::string>(std::string_view provider, const core::ProviderKeyVault& vault,
                                           bool refresh)>
        discover;
    // Where the user configuration is found.
    plumbing::env::Reader env;

    static ModelTaskServices for_engine(const std::shared_ptr<core::AgentEngine>& engine);
};

// The loop's part of each method, on the lane permit the loop took: the retired-provider
// refusal of `models.select` and its ticket, and the spawn. The task answers.
void models_list(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void models_select(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
// "refresh" as the boolean true refreshes the live list first, as `models.refresh` always does.
void models_discover(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);
void models_refresh(const WorkerRequest& request, WorkerHandles& handles, MethodAdmission admitted);

// The process-wide `models.select` counter: the ticket of the newest accepted select.
std::uint64_t draw_model_select_ticket();
std::uint64_t current_model_select_ticket();

// The task bodies; each writes its answer.
void run_models_list(const WorkerRequest& request, const WorkerHandles& handles, const ModelTaskServices& services);
void run_models_select(const WorkerRequest& request, const WorkerHandles& handles, const ModelTaskServices& services,
                       std::uint64_t ticket);
void run_models_discover(const WorkerRequest& request, const WorkerHandles& handles,
                         const ModelTaskServices& services, bool refresh);

} // namespace dz::ui::worker
