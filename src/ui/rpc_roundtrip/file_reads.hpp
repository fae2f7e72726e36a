#pragma once
// "files.read" and "files.readBinary" answered from the worker's caches: a path known to be
// missing costs one lookup, a file whose content is cached (same epoch, size, time and inode)
// is not read again, identical concurrent loads read once, and a client that holds the
// current revision gets a "notModified" page without content.
//
// A client-named path is checked, then opened only as the very file that was checked; its
// stamps come from that descriptor and its bytes are read from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ui/worker/worker_handles.hpp"

namespace dz::ui::rpc_roundtrip {

inline constexpr std::uint64_t kPayloadFileLimit = 16ull * 1024 * 1024;
inline constexpr std::string_view kEmptyTextRevision = "rev-e3b0c44298fc";
inline constexpr std::string_view kEmptyBinaryRevision =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// What the roundtrip task read from the request.
struct ReadRequest {
    const nlohmann::json& params;
    std::optional<std::string> validator;
    bool refresh = false;
};

nlohmann::json read_text_file_page(const ReadRequest& request, const worker::WorkerHandles& handles);
nlohmann::json read_binary_file_page(const ReadRequest& request, const worker::WorkerHandles& handles);

// One page of `text` on character boundaries; a non-empty remainder always advances by one
// whole character at least.
nlohmann::json slice_cached_text(std::string_view text, std::string_view revision, std::uint64_t offset,
                                 std::uint64_t limit);

} // namespace dz::ui::rpc_roundtrip
