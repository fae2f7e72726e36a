/*
 * Builds file payloads and their stamps, and works out what cached entries are charged. The
 * factories differ in what they keep: both buffers, the raw bytes, or facts alone. Buffers sit
 * behind shared pointers to const data, so copying a payload does not copy file content.
 */
#include "core/capability_adapter/read_cache.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/tool_governor.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core::capability_adapter {

namespace {
constexpr std::uint64_t kMinAnswerWeight = 128;
constexpr std::uint64_t kPayloadOverhead = 128;
} // namespace

std::uint64_t answer_cache_weight(std::uint64_t estimate, const nlohmann::json& answer) {
    // With an estimate of 8192, a 300-byte answer is charged 8192 and a 20000-byte one 20000; with
    // an estimate of 0, a 40-byte answer is charged 128.
    return std::max({estimate, kMinAnswerWeight, ToolExecutionCache::estimated_size(answer)});
}

namespace {

unsigned __int128 time_ns(const timespec& time) {
    if (time.tv_nsec < 0 || time.tv_nsec > 999'999'999 || time.tv_sec < 0) return 0;
    // Widened before multiplying, so large second counts cannot overflow: 2 s and 5 ns give
    // 2000000005.
    return static_cast<unsigned __int128>(time.tv_sec) * 1'000'000'000u +
           static_cast<unsigned __int128>(time.tv_nsec);
}

} // namespace

unsigned __int128 file_mtime_ns(const struct stat& metadata) { return time_ns(metadata.st_mtim); }

FileStamp FileStamp::of(const struct stat& metadata) {
    // A negative size becomes 0 first; cast directly, it would turn into a huge unsigned number.
    return FileStamp{static_cast<std::uint64_t>(std::max<off_t>(metadata.st_size, 0)), file_mtime_ns(metadata),
                     static_cast<std::uint64_t>(metadata.st_dev), static_cast<std::uint64_t>(metadata.st_ino),
                     time_ns(metadata.st_ctim)};
}

CachedFilePayload CachedFilePayload::from_bytes(std::string bytes, std::string revision, FileStamp stamp) {
    CachedFilePayload payload = from_file_bytes(std::move(bytes), std::move(revision), stamp);
    if (!payload.utf8_valid_) {
        payload.text_ = std::make_shared<const std::string>(plumbing::utf8::decode_lossy(*payload.bytes_));
    }
    return payload;
}

CachedFilePayload CachedFilePayload::from_file_bytes(std::string bytes, std::string revision, FileStamp stamp) {
    CachedFilePayload payload;
    // Validity is tested before bytes is moved into its shared buffer.
    payload.utf8_valid_ = plumbing::utf8::is_valid(bytes);
    payload.bytes_ = std::make_shared<const std::string>(std::move(bytes));
    // Sharing the pointer, not just equal text, is what lets cache_weight() count the buffer once.
    if (payload.utf8_valid_) payload.text_ = payload.bytes_;
    payload.revision_ = std::make_shared<const std::string>(std::move(revision));
    payload.stamp_ = stamp;
    return payload;
}

// Leaves the original's buffers in place and carries any decoded index over to the copy.
CachedFilePayload CachedFilePayload::facts_only() const {
    CachedFilePayload facts = *this;
    facts.bytes_.reset();
    facts.text_.reset();
    return facts;
}

CachedFilePayload CachedFilePayload::from_facts(std::string revision, FileStamp stamp, bool utf8_valid) {
    CachedFilePayload facts;
    facts.utf8_valid_ = utf8_valid;
    // revision() dereferences this pointer unchecked, so each factory has to set it.
    facts.revision_ = std::make_shared<const std::string>(std::move(revision));
    facts.stamp_ = stamp;
    return facts;
}

CachedFilePayload CachedFilePayload::from_decoded_index(std::string revision, FileStamp stamp,
                                                        DecodedTextIndex index) {
    CachedFilePayload facts = from_facts(std::move(revision), stamp, false);
    facts.decoded_index_ = std::make_shared<const DecodedTextIndex>(std::move(index));
    return facts;
}

// A valid 1000-byte file weighs 128 + 1000 = 1128. An invalid one whose decoded text takes 1200
// bytes weighs 128 + 1000 + 1200 = 2328.
std::uint64_t CachedFilePayload::cache_weight() const {
    std::uint64_t weight = kPayloadOverhead;
    if (decoded_index_) weight += decoded_index_->marks.size() * sizeof(DecodedTextIndex::Mark);
    if (bytes_) weight += bytes_->size();
    if (text_ && text_ != bytes_) weight += text_->size();
    return weight;
}

} // namespace dz::core::capability_adapter
