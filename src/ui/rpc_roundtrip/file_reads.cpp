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
#include "plumbing/unique_fd.hpp"
#include "plumbing/utf8.hpp"
#include "ui/worker/files_rpc.hpp"
#include "ui/worker/rpc_read_path.hpp"

namespace dz::ui::rpc_roundtrip {

namespace {

namespace fs = std::filesystem;
namespace pj = plumbing::json;
namespace cap = core::capability_adapter;
using nlohmann::json;

// Bytes either side of a page edge that a text page may look at: a character of valid UTF-8
// has at most three continuation bytes.
constexpr std::uint64_t kCharacterReach = 3;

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
        const ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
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

// Bytes [start, end) of the file behind `fd`; none when a read fails or the file is shorter
// than it was when opened.
std::optional<std::string> read_range(int fd, std::uint64_t start, std::uint64_t end) {
    std::string bytes(static_cast<std::size_t>(end - start), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got =
            ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(start + filled));
        if (got == 0) return std::nullopt;
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

// The checked file, opened once, and its payload: the whole bytes when this request read
// them, else only the facts kept for the file's identity (pages are then read from `fd`).
struct LoadedPayload {
    plumbing::UniqueFd fd;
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
    loaded.fd = std::move(*fd);
    if (metadata.st_size < 0 || static_cast<std::uint64_t>(metadata.st_size) > kPayloadFileLimit) {
        loaded.oversized = true;
        return loaded;
    }
    const cap::FileStamp stamp = cap::FileStamp::of(metadata);
    const std::string key = plumbing::utf8::decode_lossy(checked.path.native());
    const int file = loaded.fd.get();
    loaded.payload = handles.lanes->load_file_facts_cached(key, stamp, [&]() -> std::optional<cap::SharedPayload> {
        auto bytes = read_whole(file, stamp.size);
        if (!bytes) return std::nullopt;
        std::string revision = plumbing::sha256_hex(*bytes);
        // A file that changed size while it was read is kept under the size actually read,
        // which its next opening will not match.
        cap::FileStamp read_stamp = stamp;
        read_stamp.size = bytes->size();
        return std::make_shared<const cap::CachedFilePayload>(
            cap::CachedFilePayload::from_file_bytes(std::move(*bytes), std::move(revision), read_stamp));
    });
    return loaded;
}

// The text `files.read` serves of a file that is not valid UTF-8: its bytes decoded, made
// when such a file is first read as text and kept under its own key while the file keeps its
// identity.
std::optional<cap::SharedPayload> decoded_text(const LoadedPayload& loaded, const worker::ValidatedReadPath& checked,
                                               const worker::WorkerHandles& handles) {
    const auto& payload = **loaded.payload;
    const std::string key = "text:" + plumbing::utf8::decode_lossy(checked.path.native());
    return handles.lanes->load_file_payload_cached(key, payload.stamp(), [&]() -> std::optional<cap::SharedPayload> {
        std::optional<std::string> bytes;
        if (payload.holds_bytes()) {
            bytes = std::string(payload.bytes());
        } else {
            bytes = read_range(loaded.fd.get(), 0, payload.size());
        }
        if (!bytes) return std::nullopt;
        return std::make_shared<const cap::CachedFilePayload>(
            cap::CachedFilePayload::from_bytes(plumbing::utf8::decode_lossy(*bytes), payload.revision(), payload.stamp()));
    });
}

std::uint64_t offset_of(const json& params) {
    return pj::non_negative_integer(pj::member(params, "offset")).value_or(0);
}

std::optional<std::string_view> validator_view(const ReadRequest& request) {
    if (!request.validator) return std::nullopt;
    return std::string_view(*request.validator);
}

// One page of text on character boundaries, like `slice_cached_text`, from a window of it:
// `window` holds the text's bytes from `window_start` on and reaches three bytes past the
// page's edges where the text has them (as far as a character of valid UTF-8 can reach).
json slice_text_window(std::string_view window, std::uint64_t window_start, std::uint64_t n, std::string_view revision,
                       std::uint64_t offset, std::uint64_t limit) {
    const auto continuation = [&](std::uint64_t at) {
        return (static_cast<unsigned char>(window[static_cast<std::size_t>(at - window_start)]) & 0xC0) == 0x80;
    };
    const std::uint64_t window_end = window_start + window.size();
    std::uint64_t start = std::min(n, offset);
    while (start > window_start && start < n && continuation(start)) --start;
    std::uint64_t end = std::min(n, plumbing::saturating_add(start, limit));
    while (end > start && end < n && end < window_end && continuation(end)) --end;
    if (start < n && end == start) {
        end = start + 1;
        while (end < n && end < window_end && continuation(end)) ++end;
    }
    return json{{"text", window.substr(static_cast<std::size_t>(start - window_start),
                                       static_cast<std::size_t>(end - start))},
                {"binary", false},
                {"revision", revision},
                {"offset", start},
                {"nextOffset", end},
                {"size", n},
                {"more", end < n}};
}

} // namespace

json slice_cached_text(std::string_view text, std::string_view revision, std::uint64_t offset, std::uint64_t limit) {
    return slice_text_window(text, 0, text.size(), revision, offset, limit);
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
    std::optional<cap::SharedPayload> source = loaded.payload;
    if (!(*source)->utf8_valid()) source = decoded_text(loaded, *checked, handles);
    if (!source) return empty_text_page(kEmptyTextRevision);
    const auto& payload = **source;
    const std::string revision = "rev-" + payload.revision().substr(0, 12);
    // A decoded text is always held; a valid file's text is its bytes.
    const std::uint64_t n = payload.holds_bytes() ? payload.text().size() : payload.size();
    if (plumbing::etag_matches(validator_view(request), revision)) {
        roundtrip.count_not_modified();
        return json{{"text", ""},        {"binary", false},   {"revision", revision},
                    {"offset", offset},  {"nextOffset", offset}, {"size", n},
                    {"more", false},     {"notModified", true}};
    }
    if (payload.holds_bytes()) return slice_cached_text(payload.text(), revision, offset, limit);
    // Only the page and the few bytes around its edges that decide where characters start.
    const std::uint64_t first = std::min(n, offset);
    const std::uint64_t window_start = first > kCharacterReach ? first - kCharacterReach : 0;
    const std::uint64_t window_end =
        std::min(n, plumbing::saturating_add(plumbing::saturating_add(first, limit), kCharacterReach + 1));
    const auto window = read_range(loaded.fd.get(), window_start, window_end);
    if (!window) return empty_text_page(kEmptyTextRevision);
    return slice_text_window(*window, window_start, n, revision, offset, limit);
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
    const std::uint64_t n = payload.holds_bytes() ? payload.bytes().size() : payload.size();
    if (plumbing::etag_matches(validator_view(request), payload.revision())) {
        roundtrip.count_not_modified();
        return json{{"data", ""},         {"revision", payload.revision()}, {"offset", offset},
                    {"nextOffset", offset}, {"size", n},                     {"more", false},
                    {"notModified", true}};
    }
    const std::uint64_t start = std::min(n, offset);
    const std::uint64_t end = std::min(n, plumbing::saturating_add(start, limit));
    std::optional<std::string> read;
    if (!payload.holds_bytes()) {
        read = read_range(loaded.fd.get(), start, end);
        if (!read) return empty_binary_page(kEmptyBinaryRevision);
    }
    const std::string_view page =
        read ? std::string_view(*read)
             : payload.bytes().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    return json{{"data", plumbing::base64::encode(page)},
                {"revision", payload.revision()},
                {"offset", start},
                {"nextOffset", end},
                {"size", n},
                {"more", plumbing::saturating_add(start, limit) < n}};
}

} // namespace dz::ui::rpc_roundtrip
