// The request side of the inspector's, the navigator's, source control's and the tutor's
// requests: each completion acts only while the model, the client that sent it and the
// generation it was sent under are still current, and a refusal inside `request` takes the same
// path as a failure reply.
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {
namespace {

constexpr std::string_view kTutorUnavailable =
    "Connect to ZIVI in the workspace to use the 1-on-1 Code Tutor.";

} // namespace

// --- Inspector pages and reports -------------------------------------------------------------

void WorkspaceWindowModel::showPage(const std::string& method, Json params, std::int64_t offset,
                                   std::vector<std::int64_t> trail,
                                   std::optional<std::string> revision,
                                   std::optional<SavedViewport> restore) {
    if (method == "files.read") {
        c_.navigation->saveViewport();
        currentViewport_.reset();
    }
    const auto generation = ++generations_.inspection;
    lastPageRequest_ = PageRequest::opened(method, params, offset, trail, revision);
    lastPageRestores_ = restore.has_value();
    Json sent = params.is_object() ? params : Json::object();
    sent["offset"] = offset;
    if (revision) sent["revision"] = *revision;
    if (method == "files.read" && viewportBranch_) sent["branch"] = *viewportBranch_;
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request(
        method, std::move(sent), newRequestId(),
        [weak, serial, generation, method, params = std::move(params), offset, trail,
         revision, restore](RequestResult result) {
            const auto self = weak.lock();
            if (!self || self->clientSerial_ != serial || self->closing_ ||
                self->generations_.inspection != generation)
                return;
            if (result) {
                self->c_.navigation->showPage(method, *result, offset, trail);
                return;
            }
            const auto& message = errorMessage(result.error());
            if (method == "files.read" && restore && offset > 0) {
                // The saved position lay beyond the first page: show the first page instead.
                self->showNotice("The saved position could not be restored. Showing the first "
                                 "page. " +
                                 message);
                self->showPage(method, params, 0, {}, std::nullopt, std::nullopt);
                return;
            }
            self->c_.navigation->inspectionFailed(message, !revision.has_value());
        });
}

void WorkspaceWindowModel::inspectReport(const std::string& method, const std::string& subject) {
    const auto generation = ++generations_.inspection;
    Json params = method == "dazazod.check" ? Json{{"paths", Json::array({subject})}}
                                            : Json{{"conversation", subject}};
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request(method, std::move(params), newRequestId(),
                     [weak, serial, generation, method, subject](RequestResult result) {
                         const auto self = weak.lock();
                         if (!self || self->clientSerial_ != serial || self->closing_ ||
                             self->generations_.inspection != generation)
                             return;
                         // A conversation's report belongs to that conversation only.
                         if (method != "dazazod.check" &&
                             self->conversations_->currentConversation() !=
                                 std::optional<std::string>(subject))
                             return;
                         if (result) {
                             self->c_.navigation->showReport(method, *result);
                         } else {
                             self->c_.navigation->inspectionFailed(
                                 errorMessage(result.error()), true);
                         }
                     });
}

void WorkspaceWindowModel::inspectorRequest(const std::string& method, Json params,
                                            std::function<void(const RequestResult&)> handler) {
    const auto generation = generations_.inspection;
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    auto completion = [weak, serial, generation,
                       handler = std::move(handler)](RequestResult result) {
        const auto self = weak.lock();
        if (!self || self->clientSerial_ != serial || self->closing_ ||
            self->generations_.inspection != generation)
            return;
        handler(result);
    };
    client_->request(method, std::move(params), newRequestId(), std::move(completion));
}

// --- Navigator lists and conversation switches ------------------------------------------------

void WorkspaceWindowModel::loadDirectory(const std::string& path, std::int64_t offset) {
    const auto generation = navigatorRequests_->raiseNavigationGeneration();
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request(
        "files.list", Json{{"path", path}, {"offset", offset}, {"query", navigationQuery}},
        newRequestId(), [weak, serial, generation, path, offset](RequestResult result) {
            const auto self = weak.lock();
            if (!self || self->clientSerial_ != serial || self->closing_ ||
                self->navigatorRequests_->navigationGeneration() != generation)
                return;
            auto* navigation = self->c_.navigation;
            if (navigation->destination() != WorkspaceDestination::files) return;
            if (result) {
                navigation->showDirectory(*result, path, offset);
                return;
            }
            navigation->showEntries(Json::array(), path, errorMessage(result.error()),
                                    path != ".", false, false);
        });
}

// --- The saved viewport's branch --------------------------------------------------------------

void WorkspaceWindowModel::checkViewportBranchNow() {
    if (viewportBranchCheckPending_ || !currentViewport_ || !client_->isReady() ||
        !client_->capabilities().contains("workspace-branch-v1"))
        return;
    viewportBranchCheckPending_ = true; // before sending: a refusal completes inside request
    const auto generation = ++generations_.viewportBranch;
    const auto viewport = *currentViewport_;
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    const auto serial = clientSerial_;
    client_->request(
        "workspace.branch", Json::object(), newRequestId(),
        [weak, serial, generation, viewport](RequestResult result) {
            const auto self = weak.lock();
            if (!self || self->clientSerial_ != serial) return;
            self->viewportBranchCheckPending_ = false;
            const auto& now = self->currentViewport_;
            if (self->generations_.viewportBranch != generation || !now ||
                now->path != viewport.path || now->branch != viewport.branch)
                return;
            if (!result) {
                if (self->viewportBranchCheckFailureShown_) return;
                self->viewportBranchCheckFailureShown_ = true;
                self->showNotice("Could not check the current branch. " +
                                 errorMessage(result.error()));
                return;
            }
            self->viewportBranchCheckFailureShown_ = false;
            const auto* branch = jsonText(*result, "branch");
            if (branch && *branch != viewport.branch) {
                self->c_.navigation->saveViewport();
                self->c_.navigation->reinspectFile(viewport.path);
            }
        });
}

// --- Source control ---------------------------------------------------------------------------

void WorkspaceWindowModel::runGitAction(const std::string& method, Json params,
                                        std::string successNotice,
                                        std::function<void()> onSuccess,
                                        bool reloadAfterFailure) {
    if (!client_->isReady()) return;
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    client_->request(
        method, std::move(params), newRequestId(),
        [weak, successNotice = std::move(successNotice), onSuccess = std::move(onSuccess),
         reloadAfterFailure](RequestResult result) {
            const auto self = weak.lock();
            if (!self || self->closing_) return;
            if (!result) {
                self->showNotice(errorMessage(result.error()));
                if (reloadAfterFailure) self->c_.navigation->loadChanges();
                return;
            }
            if (const auto ok = jsonBool(*result, "ok"); ok && !*ok) {
                const auto* error = jsonText(*result, "error");
                self->showNotice(error ? *error : "Git operation failed.");
                return;
            }
            if (!successNotice.empty()) self->showNotice(successNotice);
            if (onSuccess) onSuccess();
            self->c_.navigation->loadChanges();
        });
}

// --- The code tutor ---------------------------------------------------------------------------

std::function<void(const std::string&, WorkspaceWindowModel::TutorAnswer)>
WorkspaceWindowModel::tutorRequest() {
    std::weak_ptr<WorkspaceWindowModel> weak = weak_from_this();
    return [weak](const std::string& question, TutorAnswer answer) {
        const auto self = weak.lock();
        if (!self) return answer(std::unexpected(std::string("Workspace closed.")));
        if (!self->client_->isReady() || !self->client_->capabilities().contains("side-query-v1") ||
            !self->conversations_->currentConversation() || self->closing_)
            return answer(std::unexpected(std::string(kTutorUnavailable)));
        // The answer goes to the tutor, which holds neither the window nor the client.
        self->client_->request(
            "side.query",
            Json{{"conversation", *self->conversations_->currentConversation()},
                 {"question", question}},
            self->newRequestId(), [answer = std::move(answer)](RequestResult result) {
                if (!result) return answer(std::unexpected(errorMessage(result.error())));
                if (const auto* response = jsonText(*result, "response")) return answer(*response);
                answer(std::unexpected(std::string("The tutor did not return an answer.")));
            });
    };
}

} // namespace vaveviv::core
