#include "core/capability_adapter/read_cache.hpp"

#include <algorithm>

#include "core/tool_governor.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core::capability_adapter {

namespace {
constexpr std::uint64_t kMinAnswerWeight = 128;
constexpr std::uint64_t kPayloadOverhead = 128;
} // namespace

std::uint64_t answer_cache_weight(std::uint64_t estimate, const nlohmann::json& answer) {
    return std::max({estimate, kMinAnswerWeight, ToolExecutionCache::estimated_size(answer)});
}

unsigned __int128 file_mtime_ns(const struct stat& metadata) {
    const auto& time = metadata.st_mtim;
    if (time.tv_nsec < 0 || time.tv_nsec > 999'999'999 || time.tv_sec < 0) return 0;
    return static_cast<unsigned __int128>(time.tv_sec) * 1'000'000'000u +
           static_cast<unsigned __int128>(time.tv_nsec);
}

FileStamp FileStamp::of(const struct stat& metadata) {
    return FileStamp{static_cast<std::uint64_t>(std::max<off_t>(metadata.st_size, 0)), file_mtime_ns(metadata),
                     static_cast<std::uint64_t>(metadata.st_dev), static_cast<std::uint64_t>(metadata.st_ino)};
}

CachedFilePayload CachedFilePayload::from_bytes(std::string bytes, std::string revision, FileStamp stamp) {
    CachedFilePayload payload;
    const bool valid = plumbing::utf8::is_valid(bytes);
    payload.bytes_ = std::make_shared<const std::string>(std::move(bytes));
    payload.text_ = valid ? payload.bytes_
                          : std::make_shared<const std::string>(plumbing::utf8::decode_lossy(*payload.bytes_));
    payload.revision_ = std::make_shared<const std::string>(std::move(revision));
    payload.stamp_ = stamp;
    return payload;
}

std::uint64_t CachedFilePayload::cache_weight() const {
    std::uint64_t weight = bytes_->size() + kPayloadOverhead;
    if (text_ != bytes_) weight += text_->size();
    return weight;
}

} // namespace dz::core::capability_adapter
