/*
 * Builds a set of four yes-or-no checks, each running one feature's own parser over a JSON
 * payload. Only whether the parse gave a value is kept; the parsed object is dropped.
 */
#include "VavevivCodeCore/workspace/window/WorkerPayloadChecks.hpp"

#include "VavevivCodeCore/models/WorkspaceModelCatalog.hpp"
#include "VavevivCodeCore/models/WorkspaceModelDiscovery.hpp"
#include "VavevivCodeCore/tasks/ProjectTaskSnapshot.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"

namespace vaveviv::core {

PayloadChecks workerPayloadChecks() {
    PayloadChecks checks;
    // None of these lambdas captures anything, so the checks can be copied and outlive this call.
    checks.modelCatalog = [](const Json& payload) {
        return WorkspaceModelCatalog::parse(payload).has_value();
    };
    checks.modelDiscovery = [](const Json& payload) {
        return WorkspaceModelDiscovery::parse(payload).has_value();
    };
    checks.taskSnapshot = [](const Json& payload) {
        return ProjectTaskSnapshot::parse(payload).has_value();
    };
    checks.activity = [](const Json& payload) {
        return WalkthroughActivity::parse(payload).has_value();
    };
    return checks;
}

} // namespace vaveviv::core
