#include "ui/rpc_roundtrip/file_reads.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/capability_adapter/capability_adapter.hpp"
#include "plumbing/base64.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/roundtrip_etag.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/utf8.hpp"
#include "ui/worker/files_rpc.hpp"
#include "ui/worker/rpc_read_path.hpp"

namespace dz::ui::rpc_roundtrip {

namespace {

namespace fs = std::filesystem;
namespace pj = plumbing::json;
namespace cap = core::capability_adapter;
using nlohmann::json;

bool is_continuation(std::string_view text, std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

json empty_text_page(std::string_view revision) {
    json page{{"text", ""}, {"revision", revision}, {"offset", 0}, {"nextOffset", 0}, {"size", 0}, {"more", false}};
    if (revision != "rev-blocked") page["binary"] = false;
    return page;
}

json empty_binary_page(std::string_view revision) {
    return json{{"data", ""}, {"revision", revision}, {"offset", 0}, {"nextOffset", 0}, {"size", 0}, {"more", false}};
}

// The file behind `fd` in one buffer sized by its metadata; none when a read fails or the file
// grew past the payload limit meanwhile.
std::optional<std::string> read_whole(int fd, std::uint64_t expected) {
    std::string bytes(static_cast<std::size_t>(expected) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > kPayloadFileLimit) return std::nullopt;
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, kPayloadFileLimit + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    if (filled > kPayloadFileLimit) return std::nullopt;
    bytes.resize(filled);
    return bytes;
}

// The checked file's payload, read from the descriptor that was checked.
struct LoadedPayload {
    std::optional<cap::SharedPayload> payload;
    bool metadata_failed = false;
    bool oversized = false;
};

LoadedPayload load_checked_payload(const worker::ValidatedReadPath& checked, const worker::WorkerHandles& handles) {
    LoadedPayload loaded;
    auto fd = worker::open_rpc_read_path(checked);
    struct stat metadata {};
    if (!fd || ::fstat(fd->get(), &metadata) != 0) {
        loaded.metadata_failed = true;
        return loaded;
    }
    if (metadata.st_size < 0 || static_cast<std::uint64_t>(metadata.st_size) > kPayloadFileLimit) {
        loaded.oversized = true;
        return loaded;
    }
    const cap::FileStamp stamp = cap::FileStamp::of(metadata);
    const std::string key = plumbing::utf8::decode_lossy(checked.path.native());
    loaded.payload = handles.lanes->load_file_payload_cached(
        key, stamp, [&]() -> std::optional<cap::SharedPayload> {
            auto bytes = read_whole(fd->get(), stamp.size);
            if (!bytes) return std::nullopt;
            std::string revision = plumbing::sha256_hex(*bytes);
            return std::make_shared<const cap::CachedFilePayload>(
                cap::CachedFilePayload::from_bytes(std::move(*bytes), std::move(revision), stamp));
        });
    return loaded;
}

std::uint64_t offset_of(const json& params) {
    return pj::non_negative_integer(pj::member(params, "offset")).value_or(0);
}

std::optional<std::string_view> validator_view(const ReadRequest& request) {
    if (!request.validator) return std::nullopt;
    return std::string_view(*request.validator);
}

} // namespace

json slice_cached_text(std::string_view text, std::string_view revision, std::uint64_t offset, std::uint64_t limit) {
    const std::size_t n = text.size();
    std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(n, offset));
    while (start > 0 && start < n && is_continuation(text, start)) --start;
    std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(n, plumbing::saturating_add(start, limit)));
    while (end > start && end < n && is_continuation(text, end)) --end;
    if (start < n && end == start) {
        end = start + 1;
        while (end < n && is_continuation(text, end)) ++end;
    }
    return json{{"text", text.substr(start, end - start)},
                {"binary", false},
                {"revision", revision},
                {"offset", start},
                {"nextOffset", end},
                {"size", n},
                {"more", end < n}};
}

json read_text_file_page(const ReadRequest& request, const worker::WorkerHandles& handles) {
    const std::string path = worker::text_read_path(request.params);
    const std::uint64_t offset = offset_of(request.params);
    const std::uint64_t limit = worker::read_page_limit(request.params);
    auto& roundtrip = *handles.roundtrip;
    const std::string missing_key = "missing_file:" + handles.workspace_root_text + ":" + path;
    if (!request.refresh && roundtrip.is_path_known_missing(missing_key)) return empty_text_page(kEmptyTextRevision);
    const auto checked = worker::validate_rpc_read_path(fs::path(handles.engine->workspace_root()), path);
    if (!checked) {
        roundtrip.mark_path_missing(missing_key);
        return empty_text_page("rev-blocked");
    }
    const LoadedPayload loaded = load_checked_payload(*checked, handles);
    if (loaded.oversized) return empty_text_page(kEmptyTextRevision);
    if (loaded.metadata_failed || !loaded.payload) {
        roundtrip.mark_path_missing(missing_key);
        return empty_text_page(kEmptyTextRevision);
    }
    const auto& payload = **loaded.payload;
    const std::string revision = "rev-" + payload.revision().substr(0, 12);
    if (plumbing::etag_matches(validator_view(request), revision)) {
        roundtrip.count_not_modified();
        return json{{"text", ""},        {"binary", false},   {"revision", revision},
                    {"offset", offset},  {"nextOffset", offset}, {"size", payload.text().size()},
                    {"more", false},     {"notModified", true}};
    }
    return slice_cached_text(payload.text(), revision, offset, limit);
}

json read_binary_file_page(const ReadRequest& request, const worker::WorkerHandles& handles) {
    const std::string* given = pj::string_of(pj::member(request.params, "path"));
    const std::string path = given != nullptr ? *given : std::string();
    const std::uint64_t offset = offset_of(request.params);
    const std::uint64_t limit = worker::read_page_limit(request.params);
    auto& roundtrip = *handles.roundtrip;
    const std::string missing_key = "missing_bin:" + handles.workspace_root_text + ":" + path;
    if (!request.refresh && roundtrip.is_path_known_missing(missing_key)) return empty_binary_page(kEmptyBinaryRevision);
    const auto checked = worker::validate_rpc_read_path(fs::path(handles.engine->workspace_root()), path);
    if (!checked) {
        roundtrip.mark_path_missing(missing_key);
        return empty_binary_page("bin-blocked");
    }
    const LoadedPayload loaded = load_checked_payload(*checked, handles);
    if (loaded.oversized) return empty_binary_page(kEmptyBinaryRevision);
    if (loaded.metadata_failed || !loaded.payload) {
        roundtrip.mark_path_missing(missing_key);
        return empty_binary_page(kEmptyBinaryRevision);
    }
    const auto& payload = **loaded.payload;
    const std::string_view bytes = payload.bytes();
    const std::uint64_t n = bytes.size();
    if (plumbing::etag_matches(validator_view(request), payload.revision())) {
        roundtrip.count_not_modified();
        return json{{"data", ""},         {"revision", payload.revision()}, {"offset", offset},
                    {"nextOffset", offset}, {"size", n},                     {"more", false},
                    {"notModified", true}};
    }
    const std::uint64_t start = std::min(n, offset);
    const std::uint64_t end = std::min(n, plumbing::saturating_add(start, limit));
    return json{{"data", plumbing::base64::encode(bytes.substr(start, end - start))},
                {"revision", payload.revision()},
                {"offset", start},
                {"nextOffset", end},
                {"size", n},
                {"more", plumbing::saturating_add(start, limit) < n}};
}

} // namespace dz::ui::rpc_roundtrip
