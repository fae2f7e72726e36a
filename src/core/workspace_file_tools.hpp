#pragma once
// How the tool registry reaches the workspace file tools and the journal of their writes.
// The implementations live with the file tools in infrastructure; the registry holds them
// through these interfaces only.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error_codes.hpp"
#include "domain/types/runtime.hpp"
#include "domain/types/vfs_types.hpp"
#include "plumbing/result.hpp"

namespace dz::core {

// The session's journal of file transactions, for undo and the session diff.
class ITransactionJournal {
public:
    virtual ~ITransactionJournal() = default;

    // The turn that later transactions are recorded under ("turn_7").
    virtual void set_current_turn_id(std::string turn_id) = 0;
    virtual std::string current_turn_id() const = 0;

    // {"changes", "files", "totalFilesChanged", "unifiedDiff"} over every recorded file, or
    // only those of one turn; "changes" holds the receipt entries of the files.
    virtual nlohmann::json generate_session_diff(const std::filesystem::path& workspace_root,
                                                 const std::optional<std::string>& turn_id) const = 0;
    // Restores the files of the newest transaction (with its group).
    virtual domain::types::RollbackSummary rollback_last() = 0;
    // Restores every file changed in the turn; none means the current turn.
    virtual domain::types::RollbackSummary rollback_turn(const std::optional<std::string>& turn_id) = 0;
    // Restores the files of one turn that lie in a git folder (a `.git` entry and what is
    // below it), which the workspace snapshots leave out; the turn's other files stay recorded.
    virtual domain::types::RollbackSummary rollback_turn_git_folders(const std::string& turn_id) = 0;
    // Forgets, without touching files, every transaction of one turn, or all of them.
    virtual void discard_turn(const std::string& turn_id) = 0;
    virtual void clear() = 0;
    // The number of recorded mutations (transactions) the journal holds.
    virtual std::size_t transaction_count() const = 0;
};

// The engine's one journal and the lock every user holds around each of its operations.
struct SharedTransactionJournal {
    explicit SharedTransactionJournal(std::unique_ptr<ITransactionJournal> j) : journal(std::move(j)) {}

    std::mutex mutex;
    const std::unique_ptr<ITransactionJournal> journal;
};
using JournalHandle = std::shared_ptr<SharedTransactionJournal>;

// A file tool's answer: its result object, or the failure text as the error's message.
using FileToolOutcome = Result<nlohmann::json>;

class IWorkspaceFileTools {
public:
    virtual ~IWorkspaceFileTools() = default;

    // An empty journal for one engine.
    virtual std::unique_ptr<ITransactionJournal> make_journal() const = 0;

    // Runs one of the seventeen file and skill tools synchronously (on a blocking thread).
    // Names it does not handle fail with "Unsupported filesystem tool '<name>'".
    virtual FileToolOutcome dispatch_fs_tool_cancellable(std::string_view name, const nlohmann::json& arguments,
                                                         const std::filesystem::path& workspace_root,
                                                         const JournalHandle& journal,
                                                         const std::optional<domain::types::CancellationToken>& token) const = 0;

    // The trimmed text when it is an absolute path, otherwise the root joined with it. Checks
    // nothing.
    virtual std::filesystem::path resolve_workspace_path(const std::filesystem::path& workspace_root,
                                                         std::string_view raw_path) const = 0;

    // The canonical path inside the root, or the refusal ("Access denied: path '<raw>'
    // escapes workspace root '<root>'", a credential-store refusal, a link-loop failure).
    virtual Result<std::filesystem::path> resolve_and_verify_workspace_path(const std::filesystem::path& workspace_root,
                                                                            std::string_view raw_path) const = 0;

    // Removes the temporary files that writes of an engine killed mid-write left in the
    // workspace (their process is gone); gives how many. Run at the start of a turn, before
    // the turn's snapshot.
    virtual std::size_t remove_stale_temp_files(const std::filesystem::path& workspace_root) const = 0;
};

} // namespace dz::core
