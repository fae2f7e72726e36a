// Completions of requests whose failures need rules of their own: the branch check that a loaded
// document passes before it opens.
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

void WorkspaceWindowModel::checkDocumentBranch(InspectedDocument document,
                                               std::string recordedBranch) {
    const auto generation = generations_.inspection;
    const auto captured = capture();
    client_->request(
        "workspace.branch", Json::object(), newRequestId(),
        [captured, generation, document = std::move(document),
         recordedBranch = std::move(recordedBranch)](RequestResult result) {
            const auto self = captured.lock();
            if (!self || self->closing_ || self->generations_.inspection != generation) return;
            if (!self->documentHooks_) return;
            if (!result) {
                self->documentHooks_->inspectionFailed(errorMessage(result.error()), true);
                return;
            }
            const auto* branch = jsonText(*result, "branch");
            if (branch && *branch == recordedBranch)
                self->documentHooks_->presentDocument(document);
            else
                self->documentHooks_->inspectionFailed(std::string(kBranchChanged), true);
        });
}

} // namespace vaveviv::core
