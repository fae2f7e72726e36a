/*
 * Keeps settings in memory as `values_`, with edits not yet written in `changes_`, and merges
 * those edits with the file on disk. Setters touch memory only; synchronize takes the lock file,
 * loads the current file, applies the pending edits and replaces the file through
 * writeFileAtomically. Values pass through encodeForFile on the way out and decodeFromFile on the
 * way in, which together let byte data survive JSON text. The store has no mutex of its own, so
 * threads sharing one instance must take turns.
 */
#include "VavevivCodeCore/foundation/SettingsStore.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kSettingsFile = "settings.json";

std::string failedStep(std::string_view step) {
    return std::string(step) + ": " + std::strerror(errno);
}

bool writeAllSettingsBytes(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // write may take only part of the bytes, so the loop goes on with the rest; a call
        // interrupted by a signal is repeated.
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
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~FileLock() {
        // Closing the descriptor releases the lock. The lock file stays in place, so that later
        // holders open the same file.
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_;
};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Collects bits and emits six at a time; a remainder is filled with zero bits and the text padded
// to a multiple of four. The byte 0x4D emits 19 (T), then its last two bits as 16 (Q), giving
// "TQ==". Older bits shifted out of the 32-bit buffer have already been emitted.
std::string base64(const Json::binary_t& bytes) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (auto byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(kBase64[(buffer >> bits) & 0x3F]);
        }
    }
    if (bits > 0) out.push_back(kBase64[(buffer << (6 - bits)) & 0x3F]);
    while (out.size() % 4 != 0) out.push_back('=');
    return out;
}

// Reverses base64: "TQ==" gives 19 and 16, whose first eight bits are 0x4D; the four left over are
// dropped. Empty text gives empty bytes, while a wrong length, a foreign character or more than
// two padding signs gives nullopt.
std::optional<Json::binary_t> fromBase64(std::string_view text) {
    Json::binary_t out;
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t padding = 0;
    if (text.size() % 4 != 0) return std::nullopt;
    for (char c : text) {
        if (c == '=') {
            ++padding;
            continue;
        }
        const char* found = padding == 0 ? std::strchr(kBase64, c) : nullptr;
        // A character after padding lands here too. strchr also finds the terminating zero of
        // kBase64, so a zero byte needs its own test.
        if (found == nullptr || c == '\0') return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(found - kBase64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    if (padding > 2) return std::nullopt;
    return out;
}

// On disk, byte data is {"$data": base64}; a dictionary whose one key begins with "$" is
// wrapped as {"$dictionary": ...}, so no stored dictionary is ever read back as byte data.
Json encodeForFile(const Json& value) {
    if (value.is_binary()) return Json{{"$data", base64(value.get_binary())}};
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(encodeForFile(element));
        return out;
    }
    if (!value.is_object()) return value;
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) out[key] = encodeForFile(member);
    // A real dictionary {"$data": "TQ=="} is stored as {"$dictionary": {"$data": "TQ=="}}.
    if (value.size() == 1 && value.begin().key().starts_with('$')) {
        return Json{{"$dictionary", std::move(out)}};
    }
    return out;
}

Json decodeFromFile(const Json& value) {
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& element : value) out.push_back(decodeFromFile(element));
        return out;
    }
    if (!value.is_object()) return value;
    if (value.size() == 1) {
        const auto only = value.begin();
        const std::string& key = only.key();
        const Json& member = only.value();
        if (key == "$data" && member.is_string()) {
            // Text that is not base64 leaves the object a plain dictionary.
            if (auto bytes = fromBase64(member.get_ref<const std::string&>())) {
                return Json::binary(std::move(*bytes));
            }
        }
        if (key == "$dictionary" && member.is_object()) {
            Json out = Json::object();
            // Decodes the members one by one: decoding `member` as a whole would turn a wrapped
            // {"$data": ...} into bytes.
            for (const auto& [inner, element] : member.items()) out[inner] = decodeFromFile(element);
            return out;
        }
    }
    Json out = Json::object();
    for (const auto& [key, member] : value.items()) out[key] = decodeFromFile(member);
    return out;
}

} // namespace

std::expected<void, AtomicWriteFailure> writeFileAtomically(const std::string& path,
                                                            std::string_view bytes,
                                                            const AtomicWriteOptions& options) {
    using Step = AtomicWriteFailure::Step;
    const auto failure = [](Step step, std::string_view what) {
        return std::unexpected(AtomicWriteFailure{step, failedStep(what)});
    };
    const auto folder = std::filesystem::path(path).parent_path().string();
    std::string temporary;
    int fd = -1;
    // O_EXCL makes open fail on an existing name, so a leftover file is never reused; only that
    // failure leads to another name, up to 16 in all.
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temporary = options.temporaryPrefix.empty()
                        ? path + ".tmp-" + std::to_string(::getpid()) + "-" +
                              std::to_string(attempt)
                        : folder + "/" + options.temporaryPrefix + uppercased(makeUuid()) + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return failure(Step::createTemporary, "create the temporary file");
    const auto abandon = [&](Step step, std::string_view what) {
        // The message is built first because close and unlink may overwrite errno.
        auto error = failure(step, what);
        ::close(fd);
        ::unlink(temporary.c_str());
        return error;
    };
    // The creation mode passes through the umask; the file is private whatever it is.
    if (::fchmod(fd, 0600) != 0) return abandon(Step::protect, "protect the temporary file");
    if (!writeAllSettingsBytes(fd, bytes)) return abandon(Step::write, "write the temporary file");
    if (options.synchronize && ::fsync(fd) != 0)
        return abandon(Step::synchronise, "synchronise the temporary file");
    ::close(fd);
    // A replacement function must set errno when it fails, since the error message is read from
    // it.
    const int renamed = options.rename ? options.rename(temporary.c_str(), path.c_str())
                                       : ::rename(temporary.c_str(), path.c_str());
    if (renamed != 0) {
        auto error = failure(Step::rename, "rename the temporary file");
        ::unlink(temporary.c_str());
        return error;
    }
    if (!options.synchronize) return {};
    // The target is already replaced, so failing to open the folder does not make the write fail.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return {};
}

std::expected<void, std::string> writeFileAtomically(const std::string& path,
                                                     std::string_view bytes) {
    auto written = writeFileAtomically(path, bytes, AtomicWriteOptions{});
    if (!written) return std::unexpected(std::move(written.error().message));
    return {};
}

SettingsStore::SettingsStore(std::string folder)
    : folder_(std::move(folder)), path_(folder_ + "/" + std::string(kSettingsFile)) {
    values_ = load();
}

namespace {

// A settings file with bytes that are not a JSON object.
bool holdsUnreadableSettings(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    // An empty file holds nothing worth keeping aside.
    if (text.str().empty()) return false;
    try {
        // Valid JSON of another kind, such as [1], counts as unreadable too, since load discards
        // it.
        return !Json::parse(text.str()).is_object();
    } catch (const Json::exception&) {
        return true;
    }
}

} // namespace

Json SettingsStore::load() const {
    std::ifstream in(path_, std::ios::binary);
    if (!in) return Json::object();
    std::stringstream text;
    text << in.rdbuf();
    try {
        auto value = Json::parse(text.str());
        if (value.is_object()) {
            Json out = Json::object();
            // Decodes per key, matching synchronize, so the top-level object is itself never taken
            // for tagged data.
            for (const auto& [key, member] : value.items()) out[key] = decodeFromFile(member);
            return out;
        }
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
    values_[std::string(key)] = value;
    changes_.insert_or_assign(std::string(key), std::move(value));
}

void SettingsStore::removeValue(std::string_view key) {
    values_.erase(std::string(key));
    // The nullopt marks a removal; without it the next merge would bring the key back from the
    // file.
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
    // The lock sits on a separate file because the rename swaps in a new settings file, which a
    // lock on the old one would not cover. It is held until return, so the load, merge and
    // replacement form one step among stores that hold it.
    FileLock lock(path_ + ".lock");
    auto merged = load();
    // A file that cannot be read would lose every other key on this write: keep it aside.
    if (merged.empty() && holdsUnreadableSettings(path_)) {
        std::filesystem::rename(path_, path_ + ".unreadable", error);
        if (error) return false;
    }
    for (const auto& [key, change] : changes_) {
        if (change) {
            merged[key] = *change;
        } else {
            merged.erase(key);
        }
    }
    Json encoded = Json::object();
    for (const auto& [key, member] : merged.items()) encoded[key] = encodeForFile(member);
    auto text = compactJson(encoded);
    if (!text || !writeFileAtomically(path_, *text)) return false;
    // Cleared only once the file is replaced: the earlier returns keep the edits for another try.
    // `values_` then also takes in keys that other processes wrote.
    changes_.clear();
    values_ = std::move(merged);
    return true;
}

} // namespace vaveviv::core
