/*
 * Adapts the shared undo journal and the file-tool functions to the core interfaces by forwarding
 * calls. A journal call locks the shared journal through a temporary that lives to the end of the
 * full expression, so the mutex is held for the whole operation and until its result has been
 * built. Tool dispatch first recovers the concrete journal from the handle it is given, then
 * passes the shared journal on without locking it. Path and temp-file calls go straight to free
 * functions and touch no journal.
 */
#include "infrastructure/file_tools/workspace_file_tools.hpp"

#include <nlohmann/json.hpp>

#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/file_tools/fs_tools.hpp"
#include "infrastructure/search/search_tools.hpp"

namespace dz::infrastructure {

void WorkspaceTransactionJournal::set_current_turn_id(std::string turn_id) {
    shared_->lock()->set_current_turn_id(std::move(turn_id));
}

std::string WorkspaceTransactionJournal::current_turn_id() const { return shared_->lock()->current_turn_id(); }

// The diff compares with the files as they are now, and the mutex stays held meanwhile, so tools
// that want to record wait until it is done.
nlohmann::json WorkspaceTransactionJournal::generate_session_diff(const std::filesystem::path& workspace_root,
                                                                  const std::optional<std::string>& turn_id) const {
    std::optional<std::string_view> turn;
    // The view borrows the caller's string, which outlives the call. An empty string still counts
    // as a given turn id; only an absent one selects the whole session.
    if (turn_id) turn = *turn_id;
    return shared_->lock()->generate_session_diff(workspace_root, turn);
}

domain::types::RollbackSummary WorkspaceTransactionJournal::rollback_last() { return shared_->lock()->rollback_last(); }

domain::types::RollbackSummary WorkspaceTransactionJournal::rollback_turn(const std::optional<std::string>& turn_id) {
    // An absent id stays absent here, and the journal then takes its current turn.
    std::optional<std::string_view> turn;
    if (turn_id) turn = *turn_id;
    return shared_->lock()->rollback_turn(turn);
}

domain::types::RollbackSummary WorkspaceTransactionJournal::rollback_turn_git_folders(const std::string& turn_id) {
    return shared_->lock()->rollback_turn_git_folders(turn_id);
}

void WorkspaceTransactionJournal::discard_turn(const std::string& turn_id) {
    shared_->lock()->discard_turn(turn_id);
}

void WorkspaceTransactionJournal::clear() { shared_->lock()->clear(); }

std::size_t WorkspaceTransactionJournal::transaction_count() const {
    return shared_->lock()->transaction_count();
}

// Each call creates a new, empty SharedJournal through the default argument, so two journals made
// here share no transactions and no mutex.
std::unique_ptr<core::ITransactionJournal> WorkspaceFileTools::make_journal() const {
    return std::make_unique<WorkspaceTransactionJournal>();
}

core::FileToolOutcome WorkspaceFileTools::dispatch_fs_tool_cancellable(
    std::string_view name, const nlohmann::json& arguments, const std::filesystem::path& workspace_root,
    const core::JournalHandle& journal, const std::optional<domain::types::CancellationToken>& token) const {
    // The cast gives null for an empty handle, a handle without a journal and a journal of another
    // type, so the one check below covers all three.
    const auto* own = journal ? dynamic_cast<const WorkspaceTransactionJournal*>(journal->journal.get()) : nullptr;
    // A change the journal cannot record could not be undone; refuse it rather than run it.
    if (own == nullptr) return std::unexpected(Error{"journal", "The file tools have no undo journal to record into"});
    // The mutex must not be held here: it is not recursive, and a tool that records would block on
    // it. The skills pointer is borrowed and may be null.
    return fs_tools::dispatch_fs_tool_cancellable(name, arguments, workspace_root, own->shared(), token, skills_.get());
}

std::filesystem::path WorkspaceFileTools::resolve_workspace_path(const std::filesystem::path& workspace_root,
                                                                 std::string_view raw_path) const {
    return search_tools::resolve_workspace_path(workspace_root, raw_path);
}

Result<std::filesystem::path> WorkspaceFileTools::resolve_and_verify_workspace_path(
    const std::filesystem::path& workspace_root, std::string_view raw_path) const {
    return search_tools::resolve_and_verify_workspace_path(workspace_root, raw_path);
}

std::size_t WorkspaceFileTools::remove_stale_temp_files(const std::filesystem::path& workspace_root) const {
    return infrastructure::remove_stale_tool_temp_files(workspace_root);
}

} // namespace dz::infrastructure
