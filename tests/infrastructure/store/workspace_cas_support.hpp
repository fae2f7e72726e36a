#pragma once
// Shared helpers of the snapshot store tests: a workspace with its own state folder, file
// trees to compare, incompressible content, and forked children that stop at a named step.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/temp_dir.hpp"
#include "support/test_files.hpp"

namespace dz::testing::cas {

namespace fs = std::filesystem;

// One file of a tree: its bytes and permission bits.
struct TreeFile {
    std::string content;
    unsigned mode = 0;
    bool operator==(const TreeFile&) const = default;
};
// Every regular file under a folder (links and folders themselves are not listed).
using Tree = std::map<std::string, TreeFile>;

// Where a test puts the private HOME (and so the store) and the workspace, when not both in
// the system temporary folder.
struct CasPlaces {
    fs::path home_parent = fs::temp_directory_path();
    fs::path workspace_parent = fs::temp_directory_path();
};

// A folder on another file system than the system temporary folder (the shared memory
// file system), for a workspace on another device than its store; none when there is none.
std::optional<fs::path> folder_on_another_device();

// A workspace folder and a private HOME for the store, both removed afterwards.
class CasWorkspace {
public:
    CasWorkspace();
    explicit CasWorkspace(const CasPlaces& places);

    const fs::path& root() const { return root_; }
    const fs::path& home() const { return home_.path(); }

    void write(const std::string& rel, std::string_view content, std::optional<unsigned> mode = std::nullopt) const;
    std::string read(const std::string& rel) const;
    bool exists(const std::string& rel) const;
    void remove(const std::string& rel) const;
    Tree tree() const;

private:
    TempDir home_;
    TempDir space_;
    fs::path root_;
    ScopedEnv env_;
};

Tree read_tree(const fs::path& dir);
// Names directly in `dir` (empty when it does not exist).
std::vector<std::string> list_names(const fs::path& dir);
bool has_name_containing(const fs::path& dir, std::string_view text);

// Bytes that zlib cannot shrink, the same for the same seed.
std::string incompressible(std::size_t size, std::uint64_t seed);

using dz::testing::read_file;
using dz::testing::write_file;
// Permission bits of the entry itself (a link is not followed); 0 when it is missing.
unsigned entry_mode_of(const fs::path& path);

// The store's identity of `content`: its SHA-256 in lower-case hex.
std::string sha(std::string_view content);

// `size` bytes of content that zlib shrinks (`compressible`) or cannot shrink, so that a test
// sees both an object stored compressed and one stored raw.
std::string sample_content(bool compressible, std::size_t size);

// Stores `content` as a raw object in `blobs` (created when missing); its identity.
std::string put_raw_object(const fs::path& blobs, std::string_view content);

// Flips one byte of a file at `offset` from its end.
void flip_byte_from_end(const fs::path& path, std::size_t offset);

// How someone saves a file: writing into it, writing as many bytes and setting its
// modification time back, replacing it by a rename, making it where there was none, or
// removing it.
enum class UserSave { InPlace, SameSizeSameTime, RenameOver, Create, Remove };
void save_like_a_user(const fs::path& file, UserSave how, std::string_view content);

// Waits (at most ten seconds) until the file's last change lies further back than its file
// system's timestamp step by the process's own clock: a change from then on stamps a later
// time, so a restore may take the file by its unchanged identity.
void wait_until_settled(const fs::path& file);

// Runs `body` in a forked child in which the store announces its named steps; the child
// ends with `_exit(kStoppedAtStep)` at the `occurrence`-th (1-based) announcement of `step`,
// or with `_exit(kRanToEnd)` when `body` returns. Gives the child's exit code.
inline constexpr int kStoppedAtStep = 42;
inline constexpr int kRanToEnd = 7;
int run_child_until_step(const std::function<void()>& body, const std::string& step, int occurrence = 1);

} // namespace dz::testing::cas
