// The turn receipts log, "receipts.jsonl" in the store root: one receipt per line, oldest
// first, kept within the store's receipts budget by compaction to the newest lines.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "infrastructure/store/workspace_cas_storage.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

using domain::TurnReceipt;
using plumbing::os_error_text;
using plumbing::UniqueFd;

// Only the owner may read or write the log. The append path applies this mode when it creates the
// file, while replace_log sets it on each new log it puts in place.
constexpr mode_t kReceiptsMode = 0600;

// Shared by compactions and rewrites of every store in the process.
std::atomic<std::uint64_t> g_receipts_temp_counter{0};

// The pid keeps processes apart, and the counter keeps apart two calls in one process that fall in
// the same millisecond.
std::string receipts_temp_name() {
    return fmt::format("{}{}.{}.{}", kReceiptsTempPrefix, ::getpid(), plumbing::now_epoch_ms(),
                       g_receipts_temp_counter.fetch_add(1));
}

// Lines split at "\n" with a "\r" before it dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
    // The views point into `text`, so the caller's buffer must outlive them and stay unmodified. A
    // final line feed yields one more empty line: "a\nb\n" gives "a", "b" and "", and empty text
    // gives a single "". Both callers skip blank lines for this reason.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// True when the file ends without a line feed (any failure reads as no).
bool lacks_final_newline(const std::filesystem::path& path, std::uint64_t size) {
    if (size == 0) return false;
    // O_NOFOLLOW refuses a symlink as the last path component, and O_NONBLOCK keeps the open from
    // hanging if the path is a FIFO.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return false;
    char last = 0;
    return ::pread(fd.get(), &last, 1, static_cast<off_t>(size - 1)) == 1 && last != '\n';
}

// Writes `content` as the new log through a fresh 0600 temporary beside it, synchronised,
// renamed into place, and the store root synchronised.
Result<void> replace_log(const std::filesystem::path& store_root, std::string_view content,
                         std::string_view write_failure, std::string_view commit_failure) {
    plumbing::AtomicWriteOptions options;
    options.temp_name = receipts_temp_name();
    options.final_mode = kReceiptsMode;
    options.sync_file = true;
    // The folder sync is left to sync_dir_strict below, which runs once the rename is done. If
    // that sync fails, the caller gets an error although the new log is already in place.
    options.sync_folder = false;
    if (auto written = plumbing::atomic_write_file(store_root / kReceiptsFileName, content, options); !written) {
        // The failing step picks the message prefix: a failed rename is reported as a commit
        // failure, any other step as a write failure.
        const bool renaming = written.error().step == plumbing::AtomicWriteStep::Rename;
        return std::unexpected(Error::text(fmt::format("{}{}", renaming ? commit_failure : write_failure,
                                                os_error_text(written.error().error_number))));
    }
    return sync_dir_strict(store_root);
}

// Rebuilds the log from its newest lines plus `line`, which counts as the newest of all. The
// caller must have checked that `line` and its line feed fit the budget, otherwise nothing at all
// would be kept.
Result<void> compact_with(const std::filesystem::path& store_root, const std::string& line, std::uint64_t budget) {
    const std::filesystem::path path = store_root / kReceiptsFileName;
    std::string existing;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd) {
        auto read = read_fd_to_end(fd.get());
        if (!read)
            return std::unexpected(
                Error::text("Failed reading receipts.jsonl for compaction: " + read.error().rendered()));
        existing = plumbing::utf8::decode_lossy(*read);
    } else if (errno != ENOENT) {
        // Only a missing log counts as empty. Going on after any other open failure would replace
        // the existing receipts with the new one alone.
        return std::unexpected(Error::text("Failed opening receipts.jsonl for compaction: " + os_error_text(errno)));
    }

    // Lines are kept as they are, parsed or not: compaction only trims the oldest.
    std::vector<std::string_view> lines;
    for (std::string_view l : split_lines(existing)) {
        if (!plumbing::utf8::is_blank(l)) lines.push_back(l);
    }
    lines.push_back(line);
    std::uint64_t total = 0;
    std::size_t first_kept = lines.size();
    // Walks back from the newest line, charging each its size plus a line feed, and stops at the
    // first that does not fit, so the kept lines are an unbroken run. With a budget of 100 and
    // lines of 40, 30 and 50 bytes, the totals go 51, 82, then 123, so the 40-byte line is
    // dropped.
    while (first_kept > 0) {
        const std::uint64_t next = saturating_add(total, lines[first_kept - 1].size() + 1);
        if (next > budget) break;
        total = next;
        --first_kept;
    }
    std::string content;
    content.reserve(total);
    for (std::size_t i = first_kept; i < lines.size(); ++i) {
        content.append(lines[i]);
        content.push_back('\n');
    }
    return replace_log(store_root, content,
                       "Failed writing compacted receipts temp file: ", "Failed committing compacted receipts.jsonl: ");
}

} // namespace

// Appends in place while the result fits the budget and compacts otherwise. The size is measured
// before the write and no lock is taken here, so the caller must keep other writers out for the
// whole call.
Result<void> append_turn_receipt_locked(const std::filesystem::path& store_root, const TurnReceipt& receipt,
                                        std::uint64_t budget) {
    const std::filesystem::path path = store_root / kReceiptsFileName;
    DZ_TRY(reject_if_symlink(path));
    const std::string line = domain::receipt_to_compact(receipt);
    if (!plumbing::utf8::is_valid(line)) {
        return std::unexpected(Error::text("Failed serializing turn receipt: the receipt holds text that is not valid UTF-8"));
    }
    // Leaves room for the line feed: with a budget of 100, a 99-byte line passes and a 100-byte
    // line is refused and reported as 101 bytes. This comes before any write, so the log stays
    // untouched.
    if (line.size() >= budget) {
        return std::unexpected(Error::coded(
            "RECEIPT_TOO_LARGE", fmt::format("single receipt ({} bytes) exceeds max receipts "
                                             "budget ({} bytes); existing receipts preserved",
                                             line.size() + 1, budget)));
    }

    struct stat st {};
    // Remembered from before the open, which may create the file; it decides whether the folder
    // needs a sync at the end.
    const bool existed = ::lstat(path.c_str(), &st) == 0;
    std::uint64_t size = 0;
    if (::stat(path.c_str(), &st) == 0) size = static_cast<std::uint64_t>(st.st_size);
    const bool heal = lacks_final_newline(path, size);
    // The healing line feed counts too: 60 unterminated bytes plus a 38-byte line make 60 + 1 + 39
    // = 100, which still fits a budget of 100. Compaction needs no healing, since it ends every
    // line itself.
    const std::uint64_t after = saturating_add(saturating_add(size, heal ? 1 : 0), line.size() + 1);
    if (after > budget) return compact_with(store_root, line, budget);

    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kReceiptsMode));
    if (!fd) return std::unexpected(Error::text("Failed opening receipts.jsonl: " + os_error_text(errno)));
    // Without this line feed the new receipt would run on from the unterminated last line, and
    // neither could be read as a line of its own.
    if (heal) {
        if (auto w = plumbing::write_all(fd.get(), "\n"); !w) {
            return std::unexpected(Error::text("Failed healing receipts.jsonl newline: " + os_error_text(w.error())));
        }
    }
    if (auto w = plumbing::write_all(fd.get(), line + "\n"); !w) {
        return std::unexpected(Error::text("Failed writing receipts.jsonl: " + os_error_text(w.error())));
    }
    if (auto s = full_sync_fd(fd.get()); !s) {
        return std::unexpected(Error::text("Failed syncing receipts.jsonl: " + s.error().rendered()));
    }
    // A newly created file also needs its folder entry on disk; syncing the file alone does not
    // ensure that.
    if (!existed) DZ_TRY(sync_dir_strict(store_root));
    return {};
}

// Returns at most `count` receipts, oldest first. Only the tail of a large log is looked at and
// lines that do not parse are skipped, so fewer may come back even when the log holds more.
Result<std::vector<TurnReceipt>> load_recent_receipts_bounded(
    const std::filesystem::path& store_root, std::size_t count) {
    std::vector<TurnReceipt> out;
    const std::filesystem::path path = store_root / kReceiptsFileName;
    DZ_TRY(reject_if_symlink(path));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) {
        if (errno == ENOENT) return out; // no log yet: no receipts
        return std::unexpected(Error::text("Failed opening receipts.jsonl: " + os_error_text(errno)));
    }
    bool partial_first = false;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > kReceiptsReadWindow) {
        if (::lseek(fd.get(), st.st_size - static_cast<off_t>(kReceiptsReadWindow), SEEK_SET) < 0) {
            return std::unexpected(Error::text("Failed reading receipts.jsonl: " + os_error_text(errno)));
        }
        // The seek can land inside a line, or inside a multi-byte character, so the first line of
        // the window is dropped below. That costs a whole line when the seek happens to land on a
        // line start.
        partial_first = true;
    }
    if (auto hooked = cas_step("receipts:read"); !hooked) {
        return std::unexpected(Error::text("Failed reading receipts.jsonl: " + hooked.error().rendered()));
    }
    auto read = read_fd_to_end(fd.get(), kReceiptsReadWindow);
    if (!read)
        return std::unexpected(Error::text("Failed reading receipts.jsonl: " + read.error().rendered()));
    const std::string text = plumbing::utf8::decode_lossy(*read);
    auto lines = split_lines(text);
    if (partial_first && !lines.empty()) lines.erase(lines.begin());
    for (std::string_view line : lines) {
        if (plumbing::utf8::is_blank(line)) continue;
        if (auto receipt = domain::read_receipt(line)) out.push_back(std::move(*receipt));
    }
    // Drops from the front, where the oldest are: with 5 receipts and a count of 2, the first 3
    // go. The size check keeps the subtraction from reaching before begin().
    if (out.size() > count) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(count));
    return out;
}

// Replaces the whole log with `receipts` in the given order, which should be oldest first because
// loading and compaction take the last lines as the newest. No budget is applied here, and an
// empty list leaves an empty log, not a missing one.
Result<void> rewrite_turn_receipts_locked(const std::filesystem::path& store_root,
                                          const std::vector<TurnReceipt>& receipts) {
    DZ_TRY(reject_if_symlink(store_root / kReceiptsFileName));
    std::string content;
    for (const TurnReceipt& r : receipts) {
        std::string line = domain::receipt_to_compact(r);
        if (!plumbing::utf8::is_valid(line)) continue; // a receipt that cannot be written is left out
        content += line;
        content.push_back('\n');
    }
    return replace_log(store_root, content,
                       "Failed writing rewritten receipts temp file: ", "Failed committing rewritten receipts.jsonl: ");
}

} // namespace dz::infrastructure
