#pragma once
// Where the git setup guard keeps a workspace's trusted note between processes: the file
// `git-setup.json` in the workspace's folder of the per-user state folder (outside the
// workspace, so that nothing a turn writes there can reach it), private to the user (0600 in
// a 0700 folder) and replaced atomically.
//
// The file holds, per noted folder, the digest of its note (an empty digest: a folder that had
// nothing to note, kept in view while a change there is held) and the files it saw (kind,
// mode, digest and a small text file's bytes), whether a change is held and by which route,
// whether the user accepted a workspace too big to search whole, and the workspace it belongs to. Paths are written as hex of their bytes, so that any path
// reads back exactly. A note of the first form (a digest per folder, of file identities that
// counted inodes and change times) still reads: it is marked as such, for the guard to
// compare in that form once.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "infrastructure/git_guard/git_setup_guard.hpp"
#include "plumbing/env.hpp"

namespace dz::infrastructure::git_setup_guard {

struct StoredGitSetup {
    std::map<std::filesystem::path, FolderNote> folders;
    std::optional<ChangeRoute> held;
    // Read from a note of the first form: the digests are of identities, and no files are kept.
    bool identity_digests = false;
    // Read from a note of the second form: its digests counted the files our own reading of
    // the configuration found, not the ones git lists.
    bool hand_read_digests = false;
    // The user accepted the workspace while the search for its repositories stopped at a bound.
    bool bound_accepted = false;
};

enum class StoredGitSetupRead { Missing, Read, Unusable };

// The note's file for `root`, its folders made (private) when missing; empty when the state
// folder cannot be used (a shared temporary base that is not private to this user, a folder
// that is not one).
std::filesystem::path trusted_note_file(const std::filesystem::path& root, const plumbing::env::Reader& environment);

// Reads the note of `root` from `file`. A note of another workspace (two roots with one key)
// reads as missing; one that cannot be read as a note is unusable.
StoredGitSetupRead read_trusted_note(const std::filesystem::path& file, const std::filesystem::path& root,
                                     StoredGitSetup& out);

// Replaces the note; a failed write leaves the last one in place. Nothing when `file` is empty.
void write_trusted_note(const std::filesystem::path& file, const std::filesystem::path& root,
                        const StoredGitSetup& note);

// The engines of one user share a count of the writers they ran (each counts at a writer's
// start and end), in `git-writers` of the per-user state folder, under an flock. A worker that
// finds the count moved by more than its own writers knows that another engine's writer may
// have written its workspace's setup: a change it finds then is held, not taken for the user's.
inline constexpr std::string_view kWriterCountFileName = "git-writers";

// The count now; 0 when the state folder cannot be used.
std::uint64_t shared_writer_count(const plumbing::env::Reader& environment);
// Adds one writer to the count.
void count_shared_writer(const plumbing::env::Reader& environment);

} // namespace dz::infrastructure::git_setup_guard
