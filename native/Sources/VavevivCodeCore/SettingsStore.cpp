/*
 * Keeps settings as a JSON object in one file, with an in-memory copy that reads are served from.
 * Setting or removing a value alters that copy and records the change by key; synchronize later
 * applies the recorded changes to the file's current content under a lock and replaces the file in
 * one rename. Until then, reload can reread the file without losing the pending changes.
 */
#include "VavevivCodeCore/SettingsStore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vaveviv::core {

namespace {

constexpr std::string_view kSettingsFile = "settings.json";

std::string failedStep(std::string_view step) {
    return std::string(step) + ": " + std::strerror(errno);
}

bool writeAll(int fd, std::string_view bytes) {
    // One write may take just part of the bytes, so the loop goes on with the rest.
    while (!bytes.empty()) {
        const auto count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Holds an exclusive lock on a file beside the settings for one read-modify-write.
class FileLock {
public:
    explicit FileLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ >= 0) {
            // A signal can interrupt the wait for the lock, in which case it is asked for again.
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        // Closing the descriptor also gives up the lock; the lock file itself stays on disk.
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

} // namespace

std::expected<void, std::string> writeFileAtomically(const std::string& path,
                                                     std::string_view bytes) {
    const auto folder = std::filesystem::path(path).parent_path().string();
    std::string temporary;
    int fd = -1;
    // Tries up to sixteen names while a leftover file holds the name; any other error ends the
    // search at once.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return std::unexpected(failedStep("create the temporary file"));
    if (!writeAll(fd, bytes)) {
        // The message is built before close and unlink, which may overwrite errno.
        auto error = failedStep("write the temporary file");
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on
    // incomplete content.
    if (::fsync(fd) != 0) {
        auto error = failedStep("synchronise the temporary file");
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        auto error = failedStep("rename the temporary file");
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    // Synchronising the folder makes the rename itself durable. Its outcome does not affect the
    // result, as the new file is already in place.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
}

SettingsStore::SettingsStore(std::string folder)
    : folder_(std::move(folder)), path_(folder_ + "/" + std::string(kSettingsFile)) {
    values_ = load();
}

Json SettingsStore::load() const {
    std::ifstream in(path_, std::ios::binary);
    // A missing file, invalid JSON and a value that is not an object all load as empty settings.
    if (!in) return Json::object();
    std::stringstream text;
    text << in.rdbuf();
    try {
        auto value = Json::parse(text.str());
        if (value.is_object()) return value;
    } catch (const Json::exception&) {
    }
    return Json::object();
}

std::optional<Json> SettingsStore::value(std::string_view key) const {
    auto found = values_.find(std::string(key));
    if (found == values_.end()) return std::nullopt;
    return *found;
}

void SettingsStore::setValue(std::string_view key, Json value) {
    // The value is copied here and moved on the next line; the other way round would store a
    // moved-from value.
    values_[std::string(key)] = value;
    changes_.insert_or_assign(std::string(key), std::move(value));
}

void SettingsStore::removeValue(std::string_view key) {
    values_.erase(std::string(key));
    // An empty change marks a removal, so that synchronize also erases the key from the file.
    changes_.insert_or_assign(std::string(key), std::nullopt);
}

void SettingsStore::reload() {
    values_ = load();
    for (const auto& [key, change] : changes_) {
        if (change) {
            values_[key] = *change;
        } else {
            values_.erase(key);
        }
    }
}

bool SettingsStore::synchronize() {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (!std::filesystem::is_directory(folder_, error)) return false;
    ::chmod(folder_.c_str(), 0700);
    // The lock is on a separate file because each save replaces the settings file, and it is taken
    // before the load so that the whole read, merge and write is covered.
    FileLock lock(path_ + ".lock");
    auto merged = load();
    // Only keys changed here are overwritten. If another process saved "b" while this store
    // changed "a", the file ends up with both.
    for (const auto& [key, change] : changes_) {
        if (change) {
            merged[key] = *change;
        } else {
            merged.erase(key);
        }
    }
    auto text = compactJson(merged);
    // On failure the pending changes are kept, so a later call can try again.
    if (!text || !writeFileAtomically(path_, *text)) return false;
    changes_.clear();
    values_ = std::move(merged);
    return true;
}

} // namespace vaveviv::core
