// Completions of requests whose failures need rules of their own: the project task board's list
// (one "project.tasks.list" in flight at a time, a change meanwhile remembered as one repeat, a
// reply kept only while it still answers what the board shows).
#include "VavevivCodeCore/workspace/window/WorkspaceWindowModel.hpp"

namespace vaveviv::core {

void WorkspaceWindowModel::refreshProjectTasks() {
    if (!client_->isReady() || !client_->capabilities().contains("project-tasks-v1")) return;
    if (projectTasksLoading_) {
        projectTasksRefreshPending_ = true;
        return;
    }
    // Set before sending: a refusal completes inside request() and must find them so.
    projectTasksLoading_ = true;
    projectTasksRefreshPending_ = false;
    Json filters = Json::array();
    for (const auto& filter : projectTaskFilters_) filters.push_back(filter.wireValue());
    const auto offset = projectTaskOffset_;
    const auto sentFilters = projectTaskFilters_;
    const auto captured = capture();
    client_->request("project.tasks.list", {{"offset", offset}, {"filters", std::move(filters)}},
                     newRequestId(), [captured, offset, sentFilters](RequestResult result) {
                         const auto self = captured.lock();
                         if (!self || self->closing_) return;
                         self->projectTasksLoading_ = false;
                         // A failed list is not shown; a repeat asked for meanwhile still runs.
                         if (result) {
                             if (self->projectTaskOffset_ != offset ||
                                 self->projectTaskFilters_ != sentFilters) {
                                 self->projectTasksRefreshPending_ = true;
                             } else if (auto snapshot = ProjectTaskSnapshot::parse(*result);
                                        snapshot &&
                                        snapshot->revision >= self->projectTaskRevision_) {
                                 self->projectTaskRevision_ = snapshot->revision;
                                 self->projectTaskDisplayedRevision_ = snapshot->revision;
                                 self->projectTasks_ = std::move(snapshot);
                                 self->render();
                             }
                         }
                         if (self->projectTasksRefreshPending_) self->refreshProjectTasks();
                     });
}

void WorkspaceWindowModel::changeProjectTaskFilters(std::vector<ProjectTaskFilter> filters) {
    if (filters == projectTaskFilters_) return;
    projectTaskFilters_ = std::move(filters);
    projectTaskOffset_ = 0;
    projectTaskPreviousOffsets_.clear();
    refreshProjectTasks();
}

} // namespace vaveviv::core
