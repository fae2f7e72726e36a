#include "infrastructure/file_tools/transaction_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/unified_diff.hpp"
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace fs = std::filesystem;
using plumbing::os_error_text;
using path_bytes::path_text;

namespace {

// A receipt names a file's content after the turn by this many hex digits of its SHA-256.
constexpr std::size_t kAfterHashDigits = 8;

constexpr std::string_view kDefaultTurnId = "turn_0";
constexpr std::string_view kMoveTool = "move_file";

struct PriorState {
    std::optional<std::string> content;
    bool created = false;
};

// What the path holds now, read through its folder opened beneath the root. The path itself
// is examined, never a link's target: a link met in a folder being deleted is kept as "not
// recorded" rather than copying in whatever file outside the folder it points at, and a
// folder on the way that is now a link makes the state unreadable.
PriorState read_prior_state(const fs::path& root, const fs::path& path) {
    const auto file = ConfinedFile::open(root, path, false);
    if (!file) return {};
    const auto st = file->status();
    if (!st) return {std::nullopt, st.error() == ENOENT || st.error() == ENOTDIR};
    if (!S_ISREG(st->st_mode) || static_cast<std::uint64_t>(st->st_size) > TransactionJournal::kMaxPriorContentBytes) {
        return {};
    }
    auto opened = file->open_for_reading();
    if (!opened) return {};
    const plumbing::UniqueFd fd = std::move(*opened);

    // One byte of room past the limit tells a file that grew since the size was read.
    const std::size_t capacity = static_cast<std::size_t>(TransactionJournal::kMaxPriorContentBytes) + 1;
    const std::size_t expected = std::min<std::size_t>(static_cast<std::size_t>(st->st_size) + 1, capacity);
    std::string bytes;
    bool failed = false;
    bytes.resize_and_overwrite(expected, [&](char* buffer, std::size_t given) {
        // The count given can exceed the one asked for (libstdc++ 12 passes a short string's
        // capacity); never read past what was asked.
        const std::size_t n = std::min(given, expected);
        std::size_t filled = 0;
        while (filled < n) {
            const ssize_t got = ::read(fd.get(), buffer + filled, n - filled);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                failed = true;
                break;
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        return filled;
    });
    if (failed) return {};
    while (bytes.size() == expected && bytes.size() < capacity) {
        char extra[4096];
        const ssize_t got = ::read(fd.get(), extra, std::min(sizeof extra, capacity - bytes.size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {};
        if (got == 0) break;
        bytes.append(extra, static_cast<std::size_t>(got));
    }
    if (bytes.size() > TransactionJournal::kMaxPriorContentBytes) return {};
    return {std::move(bytes), false};
}

std::uint64_t content_size(const FileTransaction& tx) { return tx.prior_content ? tx.prior_content->size() : 0; }

bool confined_path_exists(const fs::path& root, const fs::path& path) {
    const auto file = ConfinedFile::open(root, path, false);
    return file && file->status().has_value();
}

// Puts one file back to its state before the change.
void restore_prior_state(const FileTransaction& tx, RollbackReport& report) {
    const std::string shown = path_text(tx.path);
    if (tx.created) {
        auto file = ConfinedFile::open(tx.root, tx.path, false);
        if (!file) {
            report.errors.push_back(fmt::format("Failed to remove {}: {}", shown, file.error().message));
            return;
        }
        const auto removed = file->remove_file();
        if (removed || removed.error() == ENOENT) {
            report.restoredPaths.push_back(fmt::format("[Deleted] {}", shown));
        } else {
            report.errors.push_back(fmt::format("Failed to remove {}: {}", shown, os_error_text(removed.error())));
        }
        return;
    }
    if (!tx.prior_content) {
        report.errors.push_back(fmt::format("Cannot restore {}: prior content was not recorded", shown));
        return;
    }
    if (auto written = search_tools::atomic_write_file(tx.root, tx.path, *tx.prior_content); written) {
        report.restoredPaths.push_back(fmt::format("[Restored] {}", shown));
    } else {
        report.errors.push_back(fmt::format("Failed to restore {}: {}", shown, written.error().message));
    }
}

// Renames the moved file back to its source, both reached through folders opened beneath the
// root (the source's made again when missing).
std::expected<void, std::string> move_back(const fs::path& root, const fs::path& from, const fs::path& to) {
    auto source = ConfinedFile::open(root, from, false);
    if (!source) return std::unexpected(source.error().message);
    auto target = ConfinedFile::open(root, to, true);
    if (!target) return std::unexpected(target.error().message);
    if (auto renamed = source->rename_to(*target); !renamed) return std::unexpected(os_error_text(renamed.error()));
    return {};
}

// The label of a path in the session diff: relative to the root as given, else to the
// canonical root (a root reached through a link), else the whole path.
std::string diff_label(const fs::path& path, const fs::path& root, const std::optional<fs::path>& canonical_root) {
    if (auto rel = path_bytes::strip_path_prefix(path, root)) return path_text(*rel);
    if (canonical_root) {
        if (auto rel = path_bytes::strip_path_prefix(path, *canonical_root)) return path_text(*rel);
    }
    return path_text(path);
}

} // namespace

TransactionJournal::TransactionJournal(Clock clock)
    : clock_(clock ? std::move(clock) : Clock(&plumbing::now_epoch_ms)) {}

std::string TransactionJournal::record(std::string_view tool, const fs::path& path, std::optional<std::uint64_t> group,
                                       const fs::path& root) {
    FileTransaction tx;
    tx.tool = std::string(tool);
    tx.path = path;
    tx.root = root;
    tx.group = group;
    PriorState prior = read_prior_state(root, path);
    tx.prior_content = std::move(prior.content);
    tx.created = prior.created;
    return append(std::move(tx));
}

std::string TransactionJournal::record_move_target(const fs::path& source, const fs::path& target,
                                                   std::uint64_t group, const fs::path& root) {
    FileTransaction tx;
    tx.tool = std::string(kMoveTool);
    tx.path = target;
    tx.root = root;
    tx.group = group;
    PriorState prior = read_prior_state(root, target);
    tx.prior_content = std::move(prior.content);
    tx.created = prior.created;
    tx.moved_from = source;
    return append(std::move(tx));
}

std::string TransactionJournal::append(FileTransaction tx) {
    ++sequence_;
    tx.transaction_id = fmt::format("tx_{}_{}", sequence_, clock_());
    tx.turn_id = current_turn_id();

    const std::uint64_t incoming = content_size(tx);
    while (!transactions_.empty() &&
           (transactions_.size() >= kMaxTransactions || held_bytes_ + incoming > kMaxTotalPriorBytes)) {
        held_bytes_ -= content_size(transactions_.front());
        transactions_.pop_front();
    }
    tx.timestamp = clock_();
    held_bytes_ += incoming;
    transactions_.push_back(std::move(tx));
    return transactions_.back().transaction_id;
}

std::uint64_t TransactionJournal::next_group() { return ++sequence_; }

void TransactionJournal::discard_tx(std::string_view transaction_id) {
    auto it = std::find_if(transactions_.rbegin(), transactions_.rend(),
                           [&](const FileTransaction& tx) { return tx.transaction_id == transaction_id; });
    if (it == transactions_.rend()) return;
    held_bytes_ -= content_size(*it);
    transactions_.erase(std::next(it).base());
}

void TransactionJournal::discard_turn(std::string_view turn_id) {
    std::erase_if(transactions_, [&](const FileTransaction& tx) {
        if (tx.turn_id != turn_id) return false;
        held_bytes_ -= content_size(tx);
        return true;
    });
}

void TransactionJournal::clear() {
    transactions_.clear();
    held_bytes_ = 0;
}

RollbackReport TransactionJournal::rollback_last() {
    if (transactions_.empty()) {
        return RollbackReport::nothing_recorded();
    }
    std::vector<FileTransaction> removed;
    removed.push_back(std::move(transactions_.back()));
    transactions_.pop_back();
    if (const auto group = removed.front().group) {
        for (auto it = transactions_.end(); it != transactions_.begin();) {
            --it;
            if (it->group == group) {
                removed.push_back(std::move(*it));
                it = transactions_.erase(it);
            }
        }
    }
    for (const FileTransaction& tx : removed) held_bytes_ -= content_size(tx);
    return restore_all(std::move(removed));
}

RollbackReport TransactionJournal::rollback_turn(std::optional<std::string_view> turn_id) {
    const std::string turn = turn_id ? std::string(*turn_id) : current_turn_id();
    std::vector<FileTransaction> removed;
    for (auto it = transactions_.end(); it != transactions_.begin();) {
        --it;
        if (it->turn_id == turn) {
            held_bytes_ -= content_size(*it);
            removed.push_back(std::move(*it));
            it = transactions_.erase(it);
        }
    }
    if (removed.empty()) {
        return RollbackReport::nothing_recorded_for_turn(turn);
    }
    return restore_all(std::move(removed));
}

namespace {

// Whether `path` lies in a git folder of `root`: a `.git` component below the root.
bool lies_in_git_folder(const fs::path& root, const fs::path& path) {
    const fs::path below = path.lexically_relative(root);
    if (below.empty() || *below.begin() == "..") return false;
    return std::ranges::any_of(below, [](const fs::path& part) { return part == ".git"; });
}

} // namespace

RollbackReport TransactionJournal::rollback_turn_git_folders(std::string_view turn_id) {
    std::vector<FileTransaction> removed;
    for (auto it = transactions_.end(); it != transactions_.begin();) {
        --it;
        const bool in_git = lies_in_git_folder(it->root, it->path) ||
                            (it->moved_from && lies_in_git_folder(it->root, *it->moved_from));
        if (it->turn_id == turn_id && in_git) {
            held_bytes_ -= content_size(*it);
            removed.push_back(std::move(*it));
            it = transactions_.erase(it);
        }
    }
    if (removed.empty()) return {};
    return restore_all(std::move(removed));
}

RollbackReport TransactionJournal::restore_all(std::vector<FileTransaction> removed) {
    RollbackReport report;
    report.rolledBackCount = removed.size();
    // Sources that a move's undo has already put back by renaming the file, with the move's
    // group: their own records have nothing left to write.
    std::vector<std::pair<fs::path, std::optional<std::uint64_t>>> renamed_back;

    for (const FileTransaction& tx : removed) {
        if (tx.moved_from) {
            const fs::path& source = *tx.moved_from;
            if (!confined_path_exists(tx.root, source)) {
                if (auto moved = move_back(tx.root, tx.path, source); moved) {
                    renamed_back.emplace_back(source, tx.group);
                } else {
                    // Restoring the target now could delete the only copy of the file.
                    report.errors.push_back(fmt::format("Failed to move {} back to {}: {}", path_text(tx.path),
                                                        path_text(source), moved.error()));
                    continue;
                }
            }
        } else if (tx.tool == kMoveTool) {
            const auto it = std::find(renamed_back.begin(), renamed_back.end(), std::pair{tx.path, tx.group});
            if (it != renamed_back.end()) {
                report.restoredPaths.push_back(fmt::format("[Restored] {}", path_text(tx.path)));
                continue;
            }
        }
        restore_prior_state(tx, report);
    }
    return report;
}

nlohmann::json TransactionJournal::generate_session_diff(const fs::path& root,
                                                         std::optional<std::string_view> turn_id) const {
    // The first transaction of each path fixes its state before the session (or the turn).
    std::map<fs::path, const FileTransaction*> before;
    for (const FileTransaction& tx : transactions_) {
        if (turn_id && tx.turn_id != *turn_id) continue;
        before.try_emplace(tx.path, &tx);
    }

    const auto canonical_root = path_bytes::real_path(root);
    nlohmann::json files = nlohmann::json::array();
    nlohmann::json changes = nlohmann::json::array();
    std::vector<std::string> diffs;
    for (const auto& [path, first] : before) {
        const std::optional<std::string>& prior = first->prior_content;
        const std::string before_text = prior ? plumbing::utf8::decode_lossy(*prior) : std::string();
        // The file now, read the way the tools reach it: a folder on the way that became a
        // link reads as missing rather than showing what lies outside.
        const auto file = ConfinedFile::open(first->root, path, false);
        Result<std::string> now = std::unexpected(Error{});
        if (file) now = file->read_text(kMaxPriorContentBytes);
        const std::string after_text = now ? std::move(*now) : std::string();
        const bool exists = file && file->status().has_value();
        if (before_text == after_text && exists) continue;
        std::string label = diff_label(path, root, canonical_root);
        auto rendered = plumbing::render_unified_diff_with_stats(label, before_text, after_text);
        diffs.push_back(std::move(rendered.diff));
        files.push_back(label);
        // A file the turn made and removed again is no change to vouch for.
        if (first->created && !exists) continue;
        changes.push_back({{"path", std::move(label)},
                           {"kind", !exists ? "deleted" : (first->created ? "added" : "modified")},
                           {"linesAdded", static_cast<std::uint64_t>(rendered.lines_added)},
                           {"linesRemoved", static_cast<std::uint64_t>(rendered.lines_removed)},
                           {"afterHash", exists ? plumbing::sha256_hex(after_text).substr(0, kAfterHashDigits)
                                                : std::string(kAfterHashDigits, '0')}});
    }

    std::string unified;
    for (std::size_t i = 0; i < diffs.size(); ++i) {
        if (i > 0) unified.push_back('\n');
        unified.append(diffs[i]);
    }
    return nlohmann::json{{"totalFilesChanged", files.size()},
                          {"files", std::move(files)},
                          {"changes", std::move(changes)},
                          {"unifiedDiff", unified}};
}

void TransactionJournal::begin_turn(std::uint64_t turn_number) { current_turn_id_ = fmt::format("turn_{}", turn_number); }

void TransactionJournal::set_current_turn_id(std::string turn_id) { current_turn_id_ = std::move(turn_id); }

std::string TransactionJournal::current_turn_id() const {
    return current_turn_id_.empty() ? std::string(kDefaultTurnId) : current_turn_id_;
}

} // namespace dz::infrastructure
