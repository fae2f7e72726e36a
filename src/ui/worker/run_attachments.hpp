#pragma once
// Files a user attached to an instruction. The user chose them, so they may lie outside the
// workspace; credential stores and secret files (checked on the path as given and on its
// resolved target) are never read. Text files go into the instruction in a fence, bounded per
// file and in all; any other file is only named, with the reason.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace dz::ui::worker {

inline constexpr std::size_t kMaxAttachmentFileBytes = 20 * 1024 * 1024;
inline constexpr std::size_t kMaxAttachmentTextBytes = 64 * 1024;
inline constexpr std::size_t kMaxAttachmentsTextBytes = 512 * 1024;

struct AttachedFiles {
    // The paths as given, for the run record.
    std::vector<std::string> paths;
    // What the instruction gains: "" when nothing was attached.
    std::string instruction_suffix;
};

// Reads the `attachments` parameter: an array of paths, or of objects with a `path`.
AttachedFiles read_attachments(const nlohmann::json& attachments);

} // namespace dz::ui::worker
