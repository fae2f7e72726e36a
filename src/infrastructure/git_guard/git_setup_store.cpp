/*
 * Turns a workspace's git setup note into JSON and back, and keeps a separate count of writers in
 * one file. The caller gets the note's path from trusted_note_file first and passes it to the read
 * and write functions, which treat an empty path as no note. Reading checks the file type, size,
 * version and root before it converts folders, and one malformed entry makes the whole note
 * unusable. Writing uses the newest form and skips the disk when the file already matches. The
 * count shares only the state folder with the notes and is guarded by a file lock.
 */
#include "infrastructure/git_guard/git_setup_store.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include <nlohmann/json.hpp>

#include "infrastructure/search/search_tools.hpp"
#include "infrastructure/store/workspace_cas.hpp"
#include "plumbing/atomic_write.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/sha256.hpp"

namespace dz::infrastructure::git_setup_guard {

namespace {

namespace fs = std::filesystem;

// These two words are stored on disk. Reading compares with the sandbox word alone, so renaming it
// would make a held sandbox change in an existing note come back as a turn's.
constexpr std::string_view kRouteSandbox = "sandboxedCommand";
constexpr std::string_view kRouteTurn = "turn";
// The first form kept a digest per folder; the second keeps the files too.
constexpr int kIdentityDigestsVersion = 1;
// Notes whose configuration files and hooks folder our own reading of git's syntax found.
constexpr int kHandReadVersion = 2;
// The form that write_trusted_note produces. Raising it means the present number needs its own
// constant and a place in the version check of read_trusted_note, or existing notes become
// unusable.
constexpr int kStoreVersion = 3;
constexpr mode_t kStateFolderMode = 0700;
// A note holds a digest per folder a writer reached and the files it saw, with their texts
// bounded by the guard; far below this.
constexpr std::uint64_t kMaxNoteBytes = 32 * 1024 * 1024;

// Encodes the raw native bytes, because a path need not be valid UTF-8 while JSON text must be.
std::string hex_of(const fs::path& path) {
    const std::string& bytes = path.native();
    return plumbing::to_hex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The inverse of hex_of: each pair of digits gives one byte, so "2f" becomes 2 * 16 + 15 = 47, a
// slash. An odd length, an uppercase digit or any other character gives nullopt; an empty text
// gives an empty path.
std::optional<fs::path> path_of_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        for (char c : hex.substr(i, 2)) {
            value <<= 4;
            if (c >= '0' && c <= '9') {
                value |= static_cast<unsigned>(c - '0');
            } else if (c >= 'a' && c <= 'f') {
                value |= static_cast<unsigned>(c - 'a' + 10);
            } else {
                return std::nullopt;
            }
        }
        bytes.push_back(static_cast<char>(value));
    }
    return fs::path(bytes);
}

// Whether `file` is already the note `bytes`, as a write would leave it (a private regular
// file). Every start opens its workspace and writes the note; most of the time nothing
// changed, and skipping the rewrite saves the two syncs a start would otherwise wait for.
bool trusted_note_holds(const fs::path& file, const std::string& bytes) {
    struct stat st {};
    // lstat does not follow links, so a link to a matching file fails here and gets replaced. The
    // mode must be exactly 0600, and the size comparison avoids reading a file that cannot match.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) != 0600 ||
        st.st_uid != ::geteuid() || static_cast<std::uint64_t>(st.st_size) != bytes.size()) {
        return false;
    }
    const auto text = search_tools::read_text_file_bounded(file, kMaxNoteBytes);
    return text && *text == bytes;
}

nlohmann::json noted_file_value(const NotedFile& file) {
    nlohmann::json value = {{"path", hex_of(file.path)}, {"kind", file.kind}, {"mode", file.mode}, {"digest", file.digest}};
    // The key is left out when no text was kept, so that an empty file's text stays distinct from
    // none.
    if (file.text) value["text"] = *file.text;
    return value;
}

std::optional<NotedFile> noted_file_of(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto string_at = [&value](const char* key) -> const std::string* {
        const auto it = value.find(key);
        return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* path = string_at("path");
    const std::string* kind = string_at("kind");
    const std::string* digest = string_at("digest");
    const auto mode = value.find("mode");
    // The type is tested before get, which throws on a value of the wrong type; a negative mode is
    // refused before the cast to unsigned.
    if (path == nullptr || kind == nullptr || digest == nullptr || mode == value.end() || !mode->is_number_integer() ||
        mode->get<std::int64_t>() < 0) {
        return std::nullopt;
    }
    auto decoded = path_of_hex(*path);
    if (!decoded) return std::nullopt;
    // Only permission and special bits survive: a full mode of 0100644 comes back as 0644.
    NotedFile file{std::move(*decoded), *kind, static_cast<unsigned>(mode->get<std::int64_t>() & 07777), *digest,
                   std::nullopt};
    if (const std::string* text = string_at("text")) file.text = *text;
    return file;
}

// A folder's entry: a digest alone (the first form) or {digest, files}.
std::optional<FolderNote> folder_note_from_json(const nlohmann::json& value) {
    if (value.is_string()) return FolderNote{value.get<std::string>(), {}};
    if (!value.is_object() || !value.contains("digest") || !value["digest"].is_string() || !value.contains("files") ||
        !value["files"].is_array()) {
        return std::nullopt;
    }
    FolderNote note{value["digest"].get<std::string>(), {}};
    for (const auto& entry : value["files"]) {
        auto file = noted_file_of(entry);
        // One bad file rejects the whole folder, since a shortened list would look like a setup
        // with fewer files.
        if (!file) return std::nullopt;
        note.files.push_back(std::move(*file));
    }
    return note;
}

} // namespace

// Builds the path from the top down, since mkdir makes one level at a time. The mkdir results are
// ignored because the folders usually exist already; the lstat at the end decides whether the path
// can be used.
fs::path trusted_note_file(const fs::path& root, const plumbing::env::Reader& environment) {
    const CasStateBase base = cas_state_base(environment);
    (void)::mkdir(base.path.c_str(), kStateFolderMode);
    // Checked before anything is made below the base: in a shared temporary folder another user
    // may have created that name first.
    if (base.in_shared_temp && !check_private_state_base(base.path)) return {};
    const fs::path workspaces = base.path / "workspaces";
    const fs::path folder = workspaces / workspace_cas_key(root);
    (void)::mkdir(workspaces.c_str(), kStateFolderMode);
    (void)::mkdir(folder.c_str(), kStateFolderMode);
    struct stat st {};
    // A link in place of the workspace's folder is refused too, as lstat reports the link itself.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return folder / kTrustedNoteFileName;
}

// Fills `out` while it reads, so an Unusable result can leave some folders in it; its content
// counts only when the result is Read.
StoredGitSetupRead read_trusted_note(const fs::path& file, const fs::path& root, StoredGitSetup& out) {
    struct stat st {};
    if (file.empty() || ::lstat(file.c_str(), &st) != 0) return StoredGitSetupRead::Missing;
    if (!S_ISREG(st.st_mode)) return StoredGitSetupRead::Unusable;
    const auto text = search_tools::read_text_file_bounded(file, kMaxNoteBytes);
    if (!text) return StoredGitSetupRead::Unusable;
    const auto value = plumbing::json::parse_value(*text);
    if (!value || !value->is_object()) return StoredGitSetupRead::Unusable;
    const auto& v = *value;
    if (!v.contains("version") || !v["version"].is_number_integer() || !v.contains("root") || !v["root"].is_string() ||
        !v.contains("folders") || !v["folders"].is_object()) {
        return StoredGitSetupRead::Unusable;
    }
    const auto version = v["version"].get<std::int64_t>();
    if (version != kStoreVersion && version != kHandReadVersion && version != kIdentityDigestsVersion) {
        return StoredGitSetupRead::Unusable;
    }
    // The folder name is only a key derived from the root, so the stored root settles whose note
    // this is. A root that is not valid hex compares unequal as well and gives Missing.
    if (path_of_hex(v["root"].get<std::string>()) != root) return StoredGitSetupRead::Missing;
    out.identity_digests = version == kIdentityDigestsVersion;
    out.hand_read_digests = version == kHandReadVersion;
    for (const auto& [key, entry] : v["folders"].items()) {
        const auto folder = path_of_hex(key);
        // The first form holds digests only; the second, a note with its files.
        auto note = out.identity_digests == entry.is_string() ? folder_note_from_json(entry) : std::nullopt;
        if (!folder || !note) return StoredGitSetupRead::Unusable;
        out.folders[*folder] = std::move(*note);
    }
    if (v.contains("held") && v["held"].is_string()) {
        // Any string other than the sandbox word counts as a turn, so an unfamiliar route still
        // reads as a held change. A null or absent value leaves `held` as it was.
        out.held = v["held"] == kRouteSandbox ? ChangeRoute::SandboxedCommand : ChangeRoute::Turn;
    }
    out.bound_accepted = v.contains("boundAccepted") && v["boundAccepted"].is_boolean() && v["boundAccepted"].get<bool>();
    return StoredGitSetupRead::Read;
}

// Stamps the newest version whatever form the note was read from, and does not store the two
// digest flags. A note from an older form must therefore have its digests brought up to date
// before it is passed here.
void write_trusted_note(const fs::path& file, const fs::path& root, const StoredGitSetup& note) {
    if (file.empty()) return;
    nlohmann::json value = nlohmann::json::object();
    value["version"] = kStoreVersion;
    value["root"] = hex_of(root);
    nlohmann::json folders = nlohmann::json::object();
    for (const auto& [folder, kept] : note.folders) {
        nlohmann::json files = nlohmann::json::array();
        for (const auto& noted : kept.files) files.push_back(noted_file_value(noted));
        folders[hex_of(folder)] = {{"digest", kept.digest}, {"files", std::move(files)}};
    }
    value["folders"] = std::move(folders);
    if (note.held) {
        value["held"] = *note.held == ChangeRoute::SandboxedCommand ? kRouteSandbox : kRouteTurn;
    } else {
        value["held"] = nullptr;
    }
    // Written only when set, so that a note without it stays byte for byte the one before.
    if (note.bound_accepted) value["boundAccepted"] = true;
    // The map of folders and the JSON object both keep their keys sorted, so equal notes give
    // equal bytes, which the comparison below depends on.
    const std::string bytes = plumbing::json::to_compact(value) + "\n";
    if (trusted_note_holds(file, bytes)) return;
    plumbing::AtomicWriteOptions options;
    options.sync_file = true;
    options.sync_folder = true;
    (void)plumbing::atomic_write_file(file, bytes, options);
}

namespace {

// The count's file, opened under the lock `operation`; -1 when the state folder cannot be used.
int open_writer_count(const plumbing::env::Reader& environment, int operation) {
    const CasStateBase base = cas_state_base(environment);
    (void)::mkdir(base.path.c_str(), kStateFolderMode);
    if (base.in_shared_temp && !check_private_state_base(base.path)) return -1;
    const fs::path file = base.path / kWriterCountFileName;
    // O_NOFOLLOW makes the open fail if the name is a link, and O_CLOEXEC keeps a program started
    // meanwhile from inheriting the descriptor and, with it, the lock.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    // A signal can interrupt the wait for the lock, so only other errors give up.
    while (::flock(fd, operation) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    // The caller owns the descriptor; closing it also releases the lock.
    return fd;
}

std::uint64_t read_count(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    std::uint64_t count = 0;
    // Parsing stops at the newline, so "41\n" gives 41. An empty file, as O_CREAT leaves it, or
    // text that does not start with a digit gives 0.
    if (n > 0) (void)std::from_chars(text, text + n, count);
    return count;
}

} // namespace

std::uint64_t shared_writer_count(const plumbing::env::Reader& environment) {
    const int fd = open_writer_count(environment, LOCK_SH);
    if (fd < 0) return 0;
    const std::uint64_t count = read_count(fd);
    ::close(fd);
    return count;
}

void count_shared_writer(const plumbing::env::Reader& environment) {
    // The exclusive lock spans both the read and the write. Otherwise two processes could both
    // read 41 and both write 42, losing a writer.
    const int fd = open_writer_count(environment, LOCK_EX);
    if (fd < 0) return;
    const std::string text = std::to_string(read_count(fd) + 1) + "\n";
    // Written in place rather than by replacing the file, because the lock belongs to the open
    // file and a new one would not carry it. The cut afterwards drops bytes left from a longer
    // earlier text.
    if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
        (void)::ftruncate(fd, static_cast<off_t>(text.size()));
    }
    ::close(fd);
}

} // namespace dz::infrastructure::git_setup_guard
