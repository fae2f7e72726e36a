/*
 * Checks a path named by a client, opens exactly the file that was checked, and derives digests
 * and identifiers from bytes. validate_rpc_read_path resolves the request and records the file's
 * device and inode; open_rpc_read_path takes that record, opens the file again beneath the root
 * and compares the two. The record is the only link between the two steps.
 */
#include "ui/checked_reads/rpc_read_path.hpp"

#include <sys/stat.h>

#include <system_error>

#include "infrastructure/confined_fs/workspace_fs_confined.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/sha256.hpp"
#include "ui/error_codes.hpp"

namespace dz::ui::checked_reads {

namespace fs = std::filesystem;

namespace {

bool is_protected(const fs::path& path) {
    return plumbing::SafetyPolicy::check_credential_path_with_target(path, std::nullopt, true)
        .has_value();
}

// Component by component, so that "/ws-other" is not inside "/ws".
bool is_within(const fs::path& inner, const fs::path& root) {
    // The root is walked to its end while the inner path may go on: "/ws/a" lies in "/ws", "/ws"
    // lies in itself, and "/w" fails at the first differing component.
    auto root_it = root.begin();
    auto inner_it = inner.begin();
    for (; root_it != root.end(); ++root_it, ++inner_it) {
        if (root_it->empty()) continue; // a trailing separator
        if (inner_it == inner.end() || *inner_it != *root_it) return false;
    }
    return true;
}

} // namespace

std::optional<ValidatedReadPath> validate_rpc_read_path(const fs::path& workspace_root,
                                                        std::string_view requested) {
    if (requested.empty()) return std::nullopt;
    // This is a test on the text, not on components, so a plain name such as "a..b" is refused
    // too.
    if (requested.find("..") != std::string_view::npos) return std::nullopt;
    if (requested.front() == '/') return std::nullopt;
    if (is_protected(fs::path(requested))) return std::nullopt;

    std::error_code error;
    // Both sides are made canonical before they are compared; with a link left in the root's own
    // path, files inside it would seem to lie elsewhere.
    const fs::path root = fs::canonical(workspace_root, error);
    if (error) return std::nullopt;
    const fs::path joined = fs::canonical(workspace_root / fs::path(requested), error);
    if (error) return std::nullopt;
    if (!is_within(joined, root)) return std::nullopt;
    // The second check sees the resolved name: a link called "notes" may lead to a protected file
    // that the first check could not recognise.
    if (is_protected(joined)) return std::nullopt;

    struct stat info {};
    if (::stat(joined.c_str(), &info) != 0) return std::nullopt;
    return ValidatedReadPath{joined, info.st_dev, info.st_ino, root};
}

Result<plumbing::UniqueFd> open_rpc_read_path(const ValidatedReadPath& checked) {
    const auto refused = [](std::string message) {
        return std::unexpected(Error::coded(std::string(error_codes::kReadPathRefused), std::move(message)));
    };
    // The canonical path holds no link, so the confined open reaches the checked file only
    // while every folder on the way is still a folder. A mount inside the workspace is read
    // like any folder, as it always was.
    auto root = infrastructure::ConfinedWorkspaceDir::open_crossing_mounts(checked.root.native());
    if (!root) return refused(root.error().message);
    auto leaf = root->inspect_leaf(checked.path.lexically_relative(checked.root).native());
    if (!leaf) return refused(leaf.error().message);
    if (leaf->kind != infrastructure::ConfinedLeaf::Kind::RegularFile)
        return refused("The path is not a regular file.");
    // Inode numbers are unique only within one device, so both must match. A file edited in place
    // keeps both and is still opened.
    if (leaf->metadata.st_dev != checked.device || leaf->metadata.st_ino != checked.inode)
        return refused("The file changed after it was checked.");
    // The move hands the descriptor to the caller, who then owns it.
    return std::move(leaf->fd);
}

std::string sha256_bytes_hex(std::string_view bytes) { return plumbing::sha256_hex(bytes); }

std::string uuid_from_seed(std::string_view seed) {
    const std::string h = sha256_bytes_hex(seed);
    // The digits at positions 12 and 16 are left out, with the fixed 4 and 8 in their places. The
    // same seed gives the same identifier.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-8" + h.substr(17, 3) +
           "-" + h.substr(20, 12);
}

} // namespace dz::ui::checked_reads
