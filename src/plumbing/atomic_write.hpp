#pragma once
// The one way the engine replaces a file: write a sibling temporary file, then rename it
// over the target, so a reader sees the old content or the new, never a mixture.
//
// The temporary file is created exclusively (O_EXCL|O_NOFOLLOW|O_CLOEXEC) with mode 0600,
// so it can hold secrets and cannot be redirected through a planted symlink. Whatever step
// fails after it was created, it is removed again: a failed write never leaves a copy of
// the content lying beside the target.
//
// `atomic_write_file_at` works inside a folder the caller opened: the temporary file is
// created, written, synced, renamed and removed relative to that folder's descriptor only,
// so a folder swapped for a link after it was opened cannot send the write anywhere else.
// Files the engine writes on the model's behalf go through it; the path form is for the
// engine's own state files.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dz::plumbing {

enum class AtomicWriteStep { CreateTemp, Write, SetMode, SyncFile, Rename, SyncFolder };

struct AtomicWriteError {
    AtomicWriteStep step = AtomicWriteStep::CreateTemp;
    int error_number = 0;          // errno of the failed call
    std::filesystem::path path;    // the file or folder that call worked on

    // "Failed to write /x/config.json.tmp.1.0: Input/output error (os error 5)"
    std::string message() const;
};

struct AtomicWriteOptions {
    // File name of the temporary file in the target's folder; empty picks
    // "<target name>.tmp.<pid>.<n>" with a process-wide counter.
    std::string temp_name;
    // Mode the file has once in place; 0600 when not given.
    std::optional<mode_t> final_mode;
    // Flush the file's content, and the folder entry after the rename, to stable storage.
    bool sync_file = false;
    bool sync_folder = false;
};

std::expected<void, AtomicWriteError> atomic_write_file(const std::filesystem::path& target, std::string_view bytes,
                                                        const AtomicWriteOptions& options = {});

// The same for the entry `leaf` (one name, no "/") of the open folder `dir_fd`. `shown_folder`
// only names the folder in errors (and selects a target-limited fault).
std::expected<void, AtomicWriteError> atomic_write_file_at(int dir_fd, const std::filesystem::path& shown_folder,
                                                           std::string_view leaf, std::string_view bytes,
                                                           const AtomicWriteOptions& options = {});

// Writes all bytes to `fd`, retrying interrupted calls and continuing after short writes.
// Gives errno on failure.
std::expected<void, int> write_all(int fd, std::string_view bytes);

// While alive, every atomic write in the process fails at `step` with EIO. Only tests use it,
// to check that a failure leaves no temporary file behind.
class ScopedAtomicWriteFault {
public:
    explicit ScopedAtomicWriteFault(AtomicWriteStep step);
    // The same for writes to `only_target` alone (compared as given to the write).
    ScopedAtomicWriteFault(AtomicWriteStep step, std::filesystem::path only_target);
    ~ScopedAtomicWriteFault();
    ScopedAtomicWriteFault(const ScopedAtomicWriteFault&) = delete;
    ScopedAtomicWriteFault& operator=(const ScopedAtomicWriteFault&) = delete;
};

// While alive, every atomic write in the process calls `hook` right before `step`. Only tests
// use it, to change the file system at exactly that moment (a folder swapped for a link)
// instead of racing a thread against the write.
class ScopedAtomicWriteHook {
public:
    ScopedAtomicWriteHook(AtomicWriteStep step, std::function<void()> hook);
    ~ScopedAtomicWriteHook();
    ScopedAtomicWriteHook(const ScopedAtomicWriteHook&) = delete;
    ScopedAtomicWriteHook& operator=(const ScopedAtomicWriteHook&) = delete;
};

} // namespace dz::plumbing
