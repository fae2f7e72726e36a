#include "plumbing/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "plumbing/os_error.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::plumbing {

namespace {

constexpr mode_t kTempMode = 0600;
constexpr int kNoFault = -1;

std::atomic<std::uint64_t> g_temp_counter{0};
std::atomic<int> g_fault{kNoFault};
// The one target an injected fault is limited to; empty for every target.
std::mutex g_fault_target_mutex;
std::filesystem::path g_fault_target;
// The one hook a test placed before a step.
std::mutex g_hook_mutex;
AtomicWriteStep g_hook_step = AtomicWriteStep::CreateTemp;
std::function<void()> g_hook;

bool fault_at(AtomicWriteStep step, const std::filesystem::path& target) {
    if (g_fault.load(std::memory_order_relaxed) != static_cast<int>(step)) return false;
    const std::lock_guard lock(g_fault_target_mutex);
    return g_fault_target.empty() || g_fault_target == target;
}

std::string step_text(AtomicWriteStep step) {
    switch (step) {
    case AtomicWriteStep::CreateTemp: return "create";
    case AtomicWriteStep::Write: return "write";
    case AtomicWriteStep::SetMode: return "set the mode of";
    case AtomicWriteStep::SyncFile: return "sync";
    case AtomicWriteStep::Rename: return "rename";
    case AtomicWriteStep::SyncFolder: return "sync the folder";
    }
    return "write";
}

// Closes now and reports the close's errno (0 on success): a failed close of a written file
// can mean lost data.
int close_reporting(UniqueFd& fd) {
    const int raw = fd.release();
    if (raw < 0) return 0;
    return ::close(raw) == 0 ? 0 : errno;
}

// Runs the hook a test placed before `step`, if any.
void run_hook(AtomicWriteStep step) {
    std::function<void()> hook;
    {
        const std::lock_guard lock(g_hook_mutex);
        if (!g_hook || g_hook_step != step) return;
        hook = g_hook;
    }
    hook();
}

} // namespace

std::string AtomicWriteError::message() const {
    return "Failed to " + step_text(step) + " " + path.string() + ": " + os_error_text(error_number);
}

std::expected<void, int> write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

std::expected<void, AtomicWriteError> atomic_write_file(const std::filesystem::path& target, std::string_view bytes,
                                                        const AtomicWriteOptions& options) {
    // The engine's own state files live in folders it made; their path is trusted, so the
    // folder is opened by path and everything after that works relative to it.
    const auto folder = target.parent_path();
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) {
        const std::string temp_name = options.temp_name.empty() ? target.filename().string() : options.temp_name;
        return std::unexpected(AtomicWriteError{AtomicWriteStep::CreateTemp, errno, folder / temp_name});
    }
    return atomic_write_file_at(dir.get(), folder, target.filename().native(), bytes, options);
}

std::expected<void, AtomicWriteError> atomic_write_file_at(int dir_fd, const std::filesystem::path& shown_folder,
                                                           std::string_view leaf_name, std::string_view bytes,
                                                           const AtomicWriteOptions& options) {
    const std::string leaf(leaf_name);
    const auto target = shown_folder / leaf;
    std::string temp_name = options.temp_name;
    if (temp_name.empty()) {
        temp_name = leaf + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(g_temp_counter.fetch_add(1));
    }
    const auto temp = shown_folder / temp_name;
    auto fail = [](AtomicWriteStep step, int err, const std::filesystem::path& p) {
        return std::unexpected(AtomicWriteError{step, err, p});
    };

    run_hook(AtomicWriteStep::CreateTemp);
    if (fault_at(AtomicWriteStep::CreateTemp, target)) return fail(AtomicWriteStep::CreateTemp, EIO, temp);
    UniqueFd fd(::openat(dir_fd, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kTempMode));
    if (!fd) return fail(AtomicWriteStep::CreateTemp, errno, temp);

    // From here on the temporary file exists; every failure removes it, from the same folder.
    auto fail_and_remove = [&](AtomicWriteStep step, int err, const std::filesystem::path& p) {
        fd.reset();
        ::unlinkat(dir_fd, temp_name.c_str(), 0);
        return std::unexpected(AtomicWriteError{step, err, p});
    };

    run_hook(AtomicWriteStep::Write);
    if (fault_at(AtomicWriteStep::Write, target)) return fail_and_remove(AtomicWriteStep::Write, EIO, temp);
    if (auto w = write_all(fd.get(), bytes); !w) return fail_and_remove(AtomicWriteStep::Write, w.error(), temp);

    // The creation mode passes through the umask; set the wanted mode exactly.
    const mode_t mode = options.final_mode.value_or(kTempMode);
    run_hook(AtomicWriteStep::SetMode);
    if (fault_at(AtomicWriteStep::SetMode, target)) return fail_and_remove(AtomicWriteStep::SetMode, EIO, temp);
    if (::fchmod(fd.get(), mode) != 0) return fail_and_remove(AtomicWriteStep::SetMode, errno, temp);

    if (options.sync_file) {
        run_hook(AtomicWriteStep::SyncFile);
        if (fault_at(AtomicWriteStep::SyncFile, target)) return fail_and_remove(AtomicWriteStep::SyncFile, EIO, temp);
        if (::fsync(fd.get()) != 0) return fail_and_remove(AtomicWriteStep::SyncFile, errno, temp);
    }
    if (int err = close_reporting(fd); err != 0) return fail_and_remove(AtomicWriteStep::Write, err, temp);

    run_hook(AtomicWriteStep::Rename);
    if (fault_at(AtomicWriteStep::Rename, target)) return fail_and_remove(AtomicWriteStep::Rename, EIO, target);
    if (::renameat(dir_fd, temp_name.c_str(), dir_fd, leaf.c_str()) != 0) {
        return fail_and_remove(AtomicWriteStep::Rename, errno, target);
    }

    // The new content is in place; a failed folder sync is reported, but there is no
    // temporary file left to remove.
    if (options.sync_folder) {
        run_hook(AtomicWriteStep::SyncFolder);
        if (fault_at(AtomicWriteStep::SyncFolder, target)) return fail(AtomicWriteStep::SyncFolder, EIO, shown_folder);
        if (::fsync(dir_fd) != 0) return fail(AtomicWriteStep::SyncFolder, errno, shown_folder);
    }
    return {};
}

ScopedAtomicWriteFault::ScopedAtomicWriteFault(AtomicWriteStep step) : ScopedAtomicWriteFault(step, {}) {}

ScopedAtomicWriteFault::ScopedAtomicWriteFault(AtomicWriteStep step, std::filesystem::path only_target) {
    {
        const std::lock_guard lock(g_fault_target_mutex);
        g_fault_target = std::move(only_target);
    }
    g_fault.store(static_cast<int>(step));
}

ScopedAtomicWriteFault::~ScopedAtomicWriteFault() {
    g_fault.store(kNoFault);
    const std::lock_guard lock(g_fault_target_mutex);
    g_fault_target.clear();
}

ScopedAtomicWriteHook::ScopedAtomicWriteHook(AtomicWriteStep step, std::function<void()> hook) {
    const std::lock_guard lock(g_hook_mutex);
    g_hook_step = step;
    g_hook = std::move(hook);
}

ScopedAtomicWriteHook::~ScopedAtomicWriteHook() {
    const std::lock_guard lock(g_hook_mutex);
    g_hook = nullptr;
}

} // namespace dz::plumbing
