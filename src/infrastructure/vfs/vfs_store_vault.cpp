// The two further readers of the skills ingestor: the drop vault, where users leave skill
// and soul documents for the skill tree to import, and the bounded inspection of one
// workspace image.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/search/search_tools_internal.hpp"
#include "infrastructure/vfs/vfs_store_skills.hpp"
#include "infrastructure/vfs/vfs_store_skills_internal.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure {

namespace {

namespace fs = std::filesystem;
using core::DropVaultFile;
using search_tools::detail::EntryKind;
using search_tools::detail::FolderListing;

// Read in this order, unlike discovery: dropped documents in "skills" come first.
constexpr std::array<std::string_view, 4> kVaultFolders = {"skills", ".agents/skills",
                                                           ".claude/skills", "souls"};
constexpr std::array<std::string_view, 7> kVaultEndings = {".md",  ".json", ".xml",   ".yaml",
                                                           ".yml", ".txt",  ".prompt"};
// The name of a subfolder's SKILL.md when the subfolder's name is not UTF-8.
constexpr std::string_view kUnnamedVaultSkill = "skill.md";
constexpr std::string_view kNoDecoder = "Image inspection is not available in this build.";

bool has_vault_ending(std::string_view name) {
    for (const std::string_view ending : kVaultEndings) {
        if (name.size() >= ending.size() &&
            plumbing::equals_ignore_ascii_case(name.substr(name.size() - ending.size()), ending)) {
            return true;
        }
    }
    return false;
}

// The text of `name` in the open folder: a regular file (not a link) of at most the vault
// limit, and UTF-8.
std::optional<std::string> read_vault_text(int folder_fd, std::string_view name,
                                           const fs::path& shown) {
    const plumbing::UniqueFd fd = search_tools::detail::open_file_at(folder_fd, name);
    if (!fd) return std::nullopt;
    auto text =
        search_tools::detail::read_text_fd_bounded(fd, shown.native(), kDropVaultFileLimitBytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

Error image_error(std::string message) { return Error::text(std::move(message)); }

std::string cap_text(std::string_view shown, std::uint64_t size) {
    return fmt::format("Image '{}' exceeds 32 MiB inspection cap ({} bytes)", shown, size);
}

// At most the cap and one byte more from the open file: the one more tells a file that grew
// after its size was read.
Result<std::string> read_image_bytes(int fd, std::uint64_t expected, std::string_view shown) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(std::min(expected, kImageInspectionLimitBytes) + 1));
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size()) {
            if (bytes.size() > kImageInspectionLimitBytes)
                return std::unexpected(image_error(cap_text(shown, filled)));
            bytes.resize(std::min<std::size_t>(bytes.size() * 2, kImageInspectionLimitBytes + 1));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return std::unexpected(image_error(fmt::format("Failed to read image '{}': {}", shown,
                                                           plumbing::last_os_error_text())));
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

} // namespace

std::vector<DropVaultFile> SkillsIngestor::read_drop_vault_files(
    const fs::path& workspace_root) const {
    std::vector<DropVaultFile> files;
    const std::optional<FolderListing> root = FolderListing::open(workspace_root);
    if (!root) return files;
    for (const std::string_view rel : kVaultFolders) {
        std::optional<FolderListing> folder = vfs_store::detail::open_skill_folder(*root, rel);
        if (!folder) continue;
        const fs::path folder_path = workspace_root / rel;
        while (const auto entry = folder->next()) {
            const std::string name(entry->name);
            if (entry->kind == EntryKind::Directory) {
                const std::optional<FolderListing> skill_folder = folder->open_child(name);
                if (!skill_folder) continue;
                auto text = read_vault_text(skill_folder->fd(), vfs_store::detail::kSkillFileName,
                                            folder_path / name / vfs_store::detail::kSkillFileName);
                if (!text) continue;
                files.push_back(
                    {plumbing::utf8::is_valid(name) ? name : std::string(kUnnamedVaultSkill),
                     std::move(*text)});
            } else if (entry->kind == EntryKind::Regular && plumbing::utf8::is_valid(name) &&
                       has_vault_ending(name)) {
                auto text = read_vault_text(folder->fd(), name, folder_path / name);
                if (text) files.push_back({name, std::move(*text)});
            }
        }
    }
    return files;
}

Result<nlohmann::json> SkillsIngestor::inspect_workspace_image(const fs::path& workspace_root,
                                                               std::string_view image_path) const {
    if (!decoder_) return std::unexpected(Error::text(std::string(kNoDecoder)));
    const fs::path resolved =
        DZ_TRY(search_tools::resolve_and_verify_workspace_path(workspace_root, image_path));
    const std::string shown = plumbing::utf8::decode_lossy(resolved.native());

    // One open, then everything on that descriptor: the file checked is the file read, and a
    // named pipe is refused rather than waited on.
    const ConfinedFile file = DZ_TRY(ConfinedFile::open(workspace_root, resolved, false));
    auto fd = file.open_for_reading();
    if (!fd) {
        return std::unexpected(image_error(fmt::format("Failed to stat image '{}': {}", shown,
                                                       plumbing::os_error_text(fd.error()))));
    }
    struct stat status {};
    if (::fstat(fd->get(), &status) != 0) {
        return std::unexpected(image_error(
            fmt::format("Failed to stat image '{}': {}", shown, plumbing::last_os_error_text())));
    }
    if (!S_ISREG(status.st_mode)) {
        return std::unexpected(
            image_error(fmt::format("Failed to read image '{}': not a regular file", shown)));
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > kImageInspectionLimitBytes)
        return std::unexpected(image_error(cap_text(shown, size)));

    const std::string bytes = DZ_TRY(read_image_bytes(fd->get(), size, shown));
    nlohmann::json metadata = DZ_TRY(decoder_->decode_image_metadata(bytes));
    metadata["path"] = std::string(image_path);
    return metadata;
}

} // namespace dz::infrastructure
