#pragma once
// The in-memory undo journal of every file change a tool makes.
//
// A tool records a file before it changes it, with what the file held. The journal can then
// undo the latest change (with the changes made together with it under one group number),
// undo one turn, forget changes that need no undo, and render the session's (or a turn's)
// unified diff. It lives for the life of the engine and is never written to disk.
//
// The journal has no lock of its own: the engine keeps one `SharedJournal` and every user
// goes through `SharedJournal::lock`, which holds the one mutex for a single operation.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/vfs_types.hpp"

namespace dz::infrastructure {

struct FileTransaction {
    // "tx_<sequence>_<epoch ms>".
    std::string transaction_id;
    // The turn current at recording ("turn_0" when none was set).
    std::string turn_id;
    // The tool that changes the file ("write_file", "move_file", ...).
    std::string tool;
    // The file as the tool resolved it (absolute).
    std::filesystem::path path;
    // The workspace root the path was confined to. The file is read, and put back on undo,
    // only through its folder opened beneath this root, never by its path.
    std::filesystem::path root = "/";
    // Transactions sharing a group are undone together.
    std::optional<std::uint64_t> group;
    // The whole file before the change; none when it was not taken (not a regular file,
    // larger than the per-file limit, unreadable).
    std::optional<std::string> prior_content;
    // The path did not exist at recording: undo deletes it.
    bool created = false;
    std::uint64_t timestamp = 0;
    // For the target of a move: where the file came from. Undo renames it back first, so a
    // file whose content was too large to keep still comes back whole.
    std::optional<std::filesystem::path> moved_from;
};

// What an undo did: the restored or deleted files ("[Restored] <path>", "[Deleted] <path>")
// and one line per file that could not be put back.
using RollbackReport = domain::types::RollbackSummary;

class TransactionJournal {
public:
    static constexpr std::size_t kMaxTransactions = 512;
    static constexpr std::uint64_t kMaxTotalPriorBytes = 64ull * 1024 * 1024;
    static constexpr std::uint64_t kMaxPriorContentBytes = 8ull * 1024 * 1024;

    using Clock = std::function<std::uint64_t()>;

    // The clock gives epoch milliseconds; the engine's wall clock by default.
    explicit TransactionJournal(Clock clock = {});

    // Records the file's present state before `tool` changes it and returns the new
    // transaction's id. `path` is confined to `root` (the workspace root the tool confined it
    // to; "/" refuses only links on the way). Never fails: a state that cannot be read is
    // kept as absent. The oldest transactions are dropped to stay within 512 transactions and
    // 64 MiB of content.
    std::string record(std::string_view tool, const std::filesystem::path& path,
                       std::optional<std::uint64_t> group = std::nullopt, const std::filesystem::path& root = "/");
    // Records the target of a move, remembering its source, so that undo can rename the
    // file back before restoring the target's own prior state.
    std::string record_move_target(const std::filesystem::path& source, const std::filesystem::path& target,
                                   std::uint64_t group, const std::filesystem::path& root = "/");

    // Advances the sequence and returns its new value, for use as a group number.
    std::uint64_t next_group();

    // Forgets without touching files: the newest transaction with this id (an unknown id
    // changes nothing), every transaction of a turn, everything.
    void discard_tx(std::string_view transaction_id);
    void discard_turn(std::string_view turn_id);
    void clear();

    // Undoes the newest transaction and every other of its group, newest first.
    RollbackReport rollback_last();
    // Undoes every transaction of the turn (the current turn when none is given), newest
    // first.
    RollbackReport rollback_turn(std::optional<std::string_view> turn_id = std::nullopt);
    // Undoes the transactions of the turn whose file (or a move's source) lies in a git folder:
    // a `.git` entry below its root, or what is below one. The turn's other transactions stay.
    // Nothing recorded there gives an empty report.
    RollbackReport rollback_turn_git_folders(std::string_view turn_id);

    // {"totalFilesChanged", "files", "changes", "unifiedDiff"}: for every path the session
    // (or the turn) changed, the diff of its state before the first change against the file
    // now; "changes" holds one receipt entry per file {path, kind ("added", "modified",
    // "deleted"), linesAdded, linesRemoved, afterHash (8 hex digits of the SHA-256 now,
    // "00000000" when deleted)}.
    nlohmann::json generate_session_diff(const std::filesystem::path& root,
                                         std::optional<std::string_view> turn_id = std::nullopt) const;

    // Set at the start of every turn: "turn_<number>".
    void begin_turn(std::uint64_t turn_number);
    void set_current_turn_id(std::string turn_id);
    // The current turn id, or "turn_0" when none was set.
    std::string current_turn_id() const;

    std::size_t transaction_count() const { return transactions_.size(); }
    const std::deque<FileTransaction>& transactions() const { return transactions_; }
    // Bytes of prior content held.
    std::uint64_t held_bytes() const { return held_bytes_; }

private:
    std::string append(FileTransaction tx);
    RollbackReport restore_all(std::vector<FileTransaction> removed);

    Clock clock_;
    std::deque<FileTransaction> transactions_;
    std::string current_turn_id_;
    std::uint64_t sequence_ = 0;
    std::uint64_t held_bytes_ = 0;
};

// The engine's one journal behind its one mutex, shared by every tool call of the engine.
class SharedJournal {
public:
    // Holds the mutex while alive; `unlock` releases it early.
    class Access {
    public:
        TransactionJournal& operator*() const { return *journal_; }
        TransactionJournal* operator->() const { return journal_; }
        void unlock() { lock_.unlock(); }

    private:
        friend class SharedJournal;
        Access(std::mutex& mutex, TransactionJournal& journal) : lock_(mutex), journal_(&journal) {}
        std::unique_lock<std::mutex> lock_;
        TransactionJournal* journal_;
    };

    explicit SharedJournal(TransactionJournal::Clock clock = {}) : journal_(std::move(clock)) {}

    Access lock() { return Access(mutex_, journal_); }

private:
    std::mutex mutex_;
    TransactionJournal journal_;
};

using SharedJournalHandle = std::shared_ptr<SharedJournal>;

} // namespace dz::infrastructure
