/*
 * Gives the snapshot store tests their surroundings and the disturbances they apply to them. A
 * CasWorkspace owns a temporary HOME and a `ws` folder, and a store opened after it finds its
 * state folder through that HOME. Trees read from disk become sorted maps, so two states of a
 * folder compare with `==`. The free functions make content and objects, damage or re-save files,
 * and wait for timestamps to age. A forked child can cut a store operation off midway, leaving its
 * half-done files for the parent to examine.
 */
#include "infrastructure/store/workspace_cas_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "infrastructure/store/workspace_cas_tx.hpp"
#include "plumbing/sha256.hpp"

namespace dz::testing::cas {

CasWorkspace::CasWorkspace() : CasWorkspace(CasPlaces{}) {}

// `root_` is built from `space_`, so `space_` has to stay declared before it. The workspace is a
// subfolder of the temporary folder, which lets a test rename it or put a link beside it and still
// have everything under one parent.
CasWorkspace::CasWorkspace(const CasPlaces& places)
    : home_(places.home_parent), space_(places.workspace_parent), root_(space_.path() / "ws") {
    fs::create_directories(root_);
    env_.set("HOME", home_.path().string());
}

void CasWorkspace::write(const std::string& rel, std::string_view content, std::optional<unsigned> mode) const {
    const fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    write_file(p, content);
    // Replacing the permissions after the write makes the mode exact whatever the umask is;
    // without a mode the file keeps what `write_file` gave it.
    if (mode) fs::permissions(p, static_cast<fs::perms>(*mode), fs::perm_options::replace);
}

std::string CasWorkspace::read(const std::string& rel) const { return read_file(root_ / rel); }

bool CasWorkspace::exists(const std::string& rel) const {
    std::error_code ec;
    // The link itself is examined, so a dangling link counts as existing.
    return fs::symlink_status(root_ / rel, ec).type() != fs::file_type::not_found;
}

void CasWorkspace::remove(const std::string& rel) const { fs::remove_all(root_ / rel); }

Tree CasWorkspace::tree() const { return read_tree(root_); }

std::optional<fs::path> folder_on_another_device() {
    const fs::path shared_memory = "/dev/shm";
    struct stat there {};
    struct stat here {};
    if (::stat(shared_memory.c_str(), &there) != 0 || !S_ISDIR(there.st_mode)) return std::nullopt;
    // Equal device numbers mean both folders share a file system, which would not give a test the
    // device boundary it asks for.
    if (::stat(fs::temp_directory_path().c_str(), &here) != 0 || here.st_dev == there.st_dev) return std::nullopt;
    if (::access(shared_memory.c_str(), W_OK) != 0) return std::nullopt;
    return shared_memory;
}

Tree read_tree(const fs::path& dir) {
    Tree out;
    if (!fs::exists(dir)) return out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        // `is_regular_file` follows links, so links have to be ruled out first or a link to a file
        // would be listed as a file.
        if (it->is_symlink() || !it->is_regular_file()) continue;
        const std::string rel = fs::relative(it->path(), dir).generic_string();
        out[rel] = TreeFile{read_file(it->path()), entry_mode_of(it->path())};
    }
    return out;
}

std::vector<std::string> list_names(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    // With an error code the iterator of an unreadable or missing folder equals the end, so the
    // loop does not run and the list stays empty.
    for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

bool has_name_containing(const fs::path& dir, std::string_view text) {
    for (const auto& name : list_names(dir)) {
        if (name.find(text) != std::string::npos) return true;
    }
    return false;
}

std::string incompressible(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 gen(seed);
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
        const std::uint64_t v = gen();
        // Each 64-bit word is spent low byte first, whatever the machine's byte order; for size 10
        // the second word supplies just two bytes.
        for (std::size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<char>((v >> (8 * j)) & 0xFF);
    }
    return out;
}

unsigned entry_mode_of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

std::string sha(std::string_view content) { return dz::plumbing::sha256_hex(content); }

// The compressible text grows by whole 20-byte lines, so it can exceed `size`: 50 gives 60 bytes.
// The other branch is exact and uses the size as seed, so equal sizes give equal bytes.
std::string sample_content(bool compressible, std::size_t size) {
    std::string text;
    if (compressible) {
        while (text.size() < size) text += "a line that repeats\n";
    } else {
        text = incompressible(size, size);
    }
    return text;
}

std::string put_raw_object(const fs::path& blobs, std::string_view content) {
    fs::create_directories(blobs);
    const auto digest = plumbing::sha256(content);
    const std::string id = plumbing::to_hex(digest);
    // A raw object's payload is the content itself, so both lengths are the same. The digest
    // covers the content without the header, and it also names the file.
    const auto header = infrastructure::encode_cas_object_header(infrastructure::kCasEncodingRaw, content.size(),
                                                                 content.size(), digest);
    std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
    bytes.append(content);
    write_file(blobs / id, bytes);
    return id;
}

void flip_byte_from_end(const fs::path& path, std::size_t offset) {
    std::string bytes = read_file(path);
    // Offset 0 is the last byte, and the file must be longer than `offset`. XOR with a non-zero
    // value is certain to change the byte while the size stays the same.
    bytes[bytes.size() - 1 - offset] = static_cast<char>(bytes[bytes.size() - 1 - offset] ^ 0x5A);
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    write_file(path, bytes);
}

void wait_until_settled(const fs::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
    const std::int64_t step = infrastructure::cas_timestamp_granularity_ns(file.parent_path());
    // The identity is taken once before the loop; it is the clock that moves on. A failed
    // assertion returns from this helper alone, so the calling test goes on.
    while (!infrastructure::cas_identity_settled(infrastructure::file_identity_of(st), infrastructure::cas_wall_clock_ns(),
                                                 step)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << file;
        std::this_thread::yield();
    }
}

void save_like_a_user(const fs::path& file, UserSave how, std::string_view content) {
    switch (how) {
    case UserSave::InPlace:
    case UserSave::Create:
        write_file(file, content);
        return;
    case UserSave::SameSizeSameTime: {
        struct stat before {};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        ASSERT_EQ(static_cast<std::size_t>(before.st_size), content.size());
        write_file(file, content);
        // The times are read before the write and put back to the nanosecond. The change time
        // cannot be set this way, so it still records the save.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        return;
    }
    case UserSave::Remove:
        fs::remove(file);
        return;
    case UserSave::RenameOver: {
        // The new content is written beside the target so that the rename stays on one file system
        // and swaps in a different inode in one step.
        const fs::path saving = file.string() + ".saving";
        write_file(saving, content);
        fs::rename(saving, file);
        return;
    }
    }
}

int run_child_until_step(const std::function<void()>& body, const std::string& step, int occurrence) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int seen = 0;
        infrastructure::ScopedCasStepHook hook([&](std::string_view name) -> dz::Result<void> {
            // `_exit` skips destructors and exit handlers, so the child neither unwinds the store
            // operation nor removes temporary folders that the parent still uses.
            if (name == step && ++seen == occurrence) ::_exit(kStoppedAtStep);
            return {};
        });
        body();
        ::_exit(kRanToEnd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal gives -1, which differs from both agreed exit codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace dz::testing::cas
