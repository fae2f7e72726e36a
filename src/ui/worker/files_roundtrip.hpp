#pragma once
// The roundtrip tasks of the file, change, branch and git methods, one handler per method: each
// runs on the lane the worker loop admitted it to, answered by a task that writes its own
// versioned response line, with short-lived cached answers for the reads the source-control
// window polls and "notModified" answers for a client that holds the current tag.
//
// Below the handlers, each method's answer as a plain function of the request (its method
// name is the cache key of the git history reads).

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/git_rpc/git_command.hpp"
#include "ui/worker/file_methods.hpp"
#include "ui/worker/method_admission.hpp"
#include "ui/worker/worker_handles.hpp"
#include "ui/worker/worker_request.hpp"

namespace dz::ui::worker {

inline constexpr std::uint64_t kChangesListWeight = 8192;
inline constexpr std::uint64_t kBranchWeight = 256;
inline constexpr std::uint64_t kGithubStatusWeight = 8192;
inline constexpr std::uint64_t kGitHistoryWeight = 16384;
// The cached GitHub status answers begin with this key; a change to a remote drops them.
inline constexpr std::string_view kGithubStatusKeyPrefix = "git.githubStatus:";

// The answer of one request of a file, change or git method; never fails.
using FilesLaneAnswer = nlohmann::json (*)(std::string_view method, const nlohmann::json& params,
                                           const WorkerHandles& handles);

nlohmann::json files_list_roundtrip(std::string_view method, const nlohmann::json& params,
                                    const WorkerHandles& handles);
nlohmann::json files_search_roundtrip(std::string_view method, const nlohmann::json& params,
                                      const WorkerHandles& handles);
// The pages of "files.read" and "files.readBinary" as values (their handlers write a page into
// its line as text).
nlohmann::json files_read_roundtrip(std::string_view method, const nlohmann::json& params,
                                    const WorkerHandles& handles);
nlohmann::json files_read_binary_roundtrip(std::string_view method, const nlohmann::json& params,
                                           const WorkerHandles& handles);
nlohmann::json changes_list_roundtrip(std::string_view method, const nlohmann::json& params,
                                      const WorkerHandles& handles);
nlohmann::json workspace_branch_roundtrip(std::string_view method, const nlohmann::json& params,
                                          const WorkerHandles& handles);
nlohmann::json github_status_roundtrip(std::string_view method, const nlohmann::json& params,
                                       const WorkerHandles& handles);

// A git history read ("git.log", "git.show", "git.branchList"), cached per method and
// parameters; the branch list counts towards the tally.
nlohmann::json branch_list_roundtrip(std::string_view method, const nlohmann::json& params,
                                     const WorkerHandles& handles);
nlohmann::json run_git_history_roundtrip(git_rpc::GitMethod work, std::string_view method,
                                         const nlohmann::json& params, const WorkerHandles& handles);
template <git_rpc::GitMethod work>
nlohmann::json git_history_roundtrip(std::string_view method, const nlohmann::json& params,
                                     const WorkerHandles& handles) {
    return run_git_history_roundtrip(work, method, params, handles);
}

// A method answered afresh each time (what its end changes is applied by the task that
// answers it, from the row).
nlohmann::json run_uncached_roundtrip(FilesMethod work, std::string_view method,
                                      const nlohmann::json& params, const WorkerHandles& handles);
template <FilesMethod work>
nlohmann::json uncached_roundtrip(std::string_view method, const nlohmann::json& params,
                                  const WorkerHandles& handles) {
    return run_uncached_roundtrip(work, method, params, handles);
}

// Spawns the task that answers the request with `answer`, holding the lane permit the worker
// loop took until the answer is out; the row's effect is applied, failed or not, before it.
void spawn_files_answer(const WorkerRequest& request, WorkerHandles& handles,
                        MethodAdmission admitted, FilesLaneAnswer answer);

// The handlers of the rows.
void answer_files_list(const WorkerRequest& request, WorkerHandles& handles,
                       MethodAdmission admitted);
void answer_files_read(const WorkerRequest& request, WorkerHandles& handles,
                       MethodAdmission admitted);
void answer_files_read_binary(const WorkerRequest& request, WorkerHandles& handles,
                              MethodAdmission admitted);
void answer_files_search(const WorkerRequest& request, WorkerHandles& handles,
                         MethodAdmission admitted);
void answer_changes_list(const WorkerRequest& request, WorkerHandles& handles,
                         MethodAdmission admitted);
void answer_changes_read(const WorkerRequest& request, WorkerHandles& handles,
                         MethodAdmission admitted);
void answer_workspace_branch(const WorkerRequest& request, WorkerHandles& handles,
                             MethodAdmission admitted);
void answer_github_status(const WorkerRequest& request, WorkerHandles& handles,
                          MethodAdmission admitted);
void answer_branch_list(const WorkerRequest& request, WorkerHandles& handles,
                        MethodAdmission admitted);

// A git history read's handler.
template <git_rpc::GitMethod work>
void answer_git_history(const WorkerRequest& request, WorkerHandles& handles,
                        MethodAdmission admitted) {
    spawn_files_answer(request, handles, std::move(admitted), git_history_roundtrip<work>);
}

// Every other git or GitHub method's handler: the method run afresh as the user's own action.
template <git_rpc::GitMethod work>
void answer_git_method(const WorkerRequest& request, WorkerHandles& handles,
                       MethodAdmission admitted) {
    spawn_files_answer(request, handles, std::move(admitted), uncached_roundtrip<user_git_method<work>>);
}

} // namespace dz::ui::worker
