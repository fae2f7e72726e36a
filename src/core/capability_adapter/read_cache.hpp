#pragma once
// The adapter's bounded read caches (answers, file payloads, workspace indexes) and the
// cached content of one file.
//
// Every entry carries the workspace epoch it was computed under; a lookup under another epoch
// removes it and misses, so nothing read before a workspace change is served after it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/capability_adapter/stamped_lru.hpp"

namespace dz::core::capability_adapter {

template <typename Value>
class BoundedReadCache {
public:
    using Shared = std::shared_ptr<const Value>;

    BoundedReadCache(std::uint64_t max_entries, std::uint64_t max_weight) : lru_(max_entries, max_weight) {}

    // The value stored under `key` with tag `epoch`; an entry of another epoch is removed.
    std::optional<Shared> get(std::string_view key, std::uint64_t epoch) {
        std::lock_guard lock(mutex_);
        auto at = lru_.find(key);
        if (at == lru_.end()) {
            misses_.fetch_add(1, std::memory_order_relaxed);
            return std::nullopt;
        }
        if (at->second.epoch != epoch) {
            lru_.erase(at);
            misses_.fetch_add(1, std::memory_order_relaxed);
            return std::nullopt;
        }
        lru_.touch(at);
        hits_.fetch_add(1, std::memory_order_relaxed);
        return at->second.payload;
    }

    // Stores a value; one heavier than the whole budget is dropped and changes nothing.
    void insert(std::string key, Shared value, std::uint64_t weight, std::uint64_t epoch) {
        if (weight > lru_.max_weight()) return;
        std::lock_guard lock(mutex_);
        lru_.store(std::move(key), std::move(value), weight, epoch);
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return lru_.size();
    }
    std::uint64_t total_weight() const {
        std::lock_guard lock(mutex_);
        return lru_.total_weight();
    }
    std::size_t order_length() const {
        std::lock_guard lock(mutex_);
        return lru_.order_length();
    }
    std::uint64_t hits() const { return hits_.load(std::memory_order_relaxed); }
    std::uint64_t misses() const { return misses_.load(std::memory_order_relaxed); }

private:
    mutable std::mutex mutex_;
    StampedLru<Shared> lru_;
    std::atomic<std::uint64_t> hits_{0};
    std::atomic<std::uint64_t> misses_{0};
};

// What a cached answer is charged: the caller's estimate, but never less than 128 or than
// the answer's own estimated size, so that large answers cannot overrun the byte budget.
std::uint64_t answer_cache_weight(std::uint64_t estimate, const nlohmann::json& answer);

// A file's modification time in nanoseconds since the Unix epoch; 0 before 1970 or when the
// time is invalid.
unsigned __int128 file_mtime_ns(const struct stat& metadata);

// What a payload was read under. The inode matters: a save-by-rename within one tick of the
// file-system clock keeps size and time but not the inode. So does the status-change time: a
// rewrite that puts the old modification time back still moves it.
struct FileStamp {
    std::uint64_t size = 0;
    unsigned __int128 modified = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    unsigned __int128 changed = 0;

    static FileStamp of(const struct stat& metadata);
    bool operator==(const FileStamp&) const = default;
};

// Where the lossy decoding of a file that is not valid UTF-8 stands against the file: the
// decoded text's size, and every so often a place where a character (or an invalid subpart)
// starts both in the file and in its text, so that a page of the text is decoded from the
// nearest place before it rather than from the file's start.
struct DecodedTextIndex {
    struct Mark {
        std::uint64_t file_offset = 0;
        std::uint64_t text_offset = 0;
    };
    // In order of both offsets; the first is {0, 0}.
    std::vector<Mark> marks;
    std::uint64_t text_size = 0;
};

// The content of one file as read, shared by every request that reads it. Valid UTF-8 keeps
// one buffer for the text and the bytes.
class CachedFilePayload {
public:
    // The bytes and their text: bytes that are not valid UTF-8 are decoded into a second
    // buffer at once.
    static CachedFilePayload from_bytes(std::string bytes, std::string revision, FileStamp stamp);
    // The bytes alone, and whether they are valid UTF-8; no decoded copy is made, so the text
    // is the bytes when valid and empty otherwise.
    static CachedFilePayload from_file_bytes(std::string bytes, std::string revision, FileStamp stamp);
    // The same payload without its buffers: the revision, stamp and UTF-8 validity of a file
    // whose pages are read from the file itself.
    CachedFilePayload facts_only() const;
    // The facts of a file that was read a block at a time and not kept: its revision, stamp
    // and whether its bytes are valid UTF-8.
    static CachedFilePayload from_facts(std::string revision, FileStamp stamp, bool utf8_valid);
    // The facts of a file that is not valid UTF-8, with the index of its decoded text.
    static CachedFilePayload from_decoded_index(std::string revision, FileStamp stamp, DecodedTextIndex index);

    bool holds_bytes() const { return bytes_ != nullptr; }
    bool utf8_valid() const { return utf8_valid_; }
    std::string_view text() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    std::string_view bytes() const { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
    const std::string& revision() const { return *revision_; }
    // None unless made by `from_decoded_index`.
    const DecodedTextIndex* decoded_index() const { return decoded_index_.get(); }
    const FileStamp& stamp() const { return stamp_; }
    unsigned __int128 modified() const { return stamp_.modified; }
    std::uint64_t size() const { return stamp_.size; }
    // The payload cache's charge: the buffers it holds plus 128.
    std::uint64_t cache_weight() const;

private:
    std::shared_ptr<const std::string> text_;
    std::shared_ptr<const std::string> bytes_;
    std::shared_ptr<const std::string> revision_;
    std::shared_ptr<const DecodedTextIndex> decoded_index_;
    FileStamp stamp_;
    bool utf8_valid_ = false;
};

} // namespace dz::core::capability_adapter
