#pragma once
// The file tools and their undo journal, as the tool registry reaches them.
//
// The registry knows only the core interfaces; this puts the infrastructure's dispatcher,
// path gate and journal behind them. A journal made here is the only kind the dispatcher
// accepts: it carries the shared journal every file tool records into.

#include <memory>

#include "core/skill_services.hpp"
#include "core/workspace_file_tools.hpp"
#include "infrastructure/file_tools/transaction_journal.hpp"

namespace dz::infrastructure {

// The session journal behind the registry's interface. Each operation takes the journal's
// own mutex; callers may hold the registry's lock around it (always in that order).
class WorkspaceTransactionJournal final : public core::ITransactionJournal {
public:
    explicit WorkspaceTransactionJournal(SharedJournalHandle shared = std::make_shared<SharedJournal>())
        : shared_(std::move(shared)) {}

    void set_current_turn_id(std::string turn_id) override;
    std::string current_turn_id() const override;
    nlohmann::json generate_session_diff(const std::filesystem::path& workspace_root,
                                         const std::optional<std::string>& turn_id) const override;
    domain::types::RollbackSummary rollback_last() override;
    domain::types::RollbackSummary rollback_turn(const std::optional<std::string>& turn_id) override;
    domain::types::RollbackSummary rollback_turn_git_folders(const std::string& turn_id) override;
    void discard_turn(const std::string& turn_id) override;
    void clear() override;
    std::size_t transaction_count() const override;

    SharedJournal& shared() const { return *shared_; }

private:
    SharedJournalHandle shared_;
};

class WorkspaceFileTools final : public core::IWorkspaceFileTools {
public:
    // The skill tools list and load skills through `skills`; without one they fail saying
    // that skills are not available.
    explicit WorkspaceFileTools(std::shared_ptr<const core::ISkillsIngestor> skills = nullptr)
        : skills_(std::move(skills)) {}

    std::unique_ptr<core::ITransactionJournal> make_journal() const override;

    core::FileToolOutcome dispatch_fs_tool_cancellable(std::string_view name, const nlohmann::json& arguments,
                                                       const std::filesystem::path& workspace_root,
                                                       const core::JournalHandle& journal,
                                                       const std::optional<domain::types::CancellationToken>& token)
        const override;

    std::filesystem::path resolve_workspace_path(const std::filesystem::path& workspace_root,
                                                 std::string_view raw_path) const override;
    Result<std::filesystem::path> resolve_and_verify_workspace_path(const std::filesystem::path& workspace_root,
                                                                    std::string_view raw_path) const override;
    std::size_t remove_stale_temp_files(const std::filesystem::path& workspace_root) const override;

private:
    std::shared_ptr<const core::ISkillsIngestor> skills_;
};

} // namespace dz::infrastructure
