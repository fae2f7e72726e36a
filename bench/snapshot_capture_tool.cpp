// The program behind bench/snapshot_capture: generates the benchmark's workspace, and
// captures a workspace into its snapshot store (under $HOME) once.
//
//   snapshot_capture_tool generate <folder>    about 20,000 text-like files in 400 folders
//   snapshot_capture_tool capture <workspace>  one capture; prints the snapshot id
//   snapshot_capture_tool capture-watched <workspace>  the same followed by a watcher, as a
//                                                turn's capture is (its reports on stderr)
//   snapshot_capture_tool undo <workspace> <pre> <post>   undoes the changes between two
//                                                         snapshots
//   snapshot_capture_tool restore <workspace> <snapshot>  puts the whole snapshot back
//   snapshot_capture_tool touch <folder> <count> <tag>    appends <tag> to <count> files
//   snapshot_capture_tool captures <workspace> <n>        n captures in one process; prints
//                                                         its resident memory in KiB
//   snapshot_capture_tool settle <folder>      seconds after its last change before a file
//                                              there counts as settled, rounded up
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "infrastructure/store/workspace_cas.hpp"
#include "infrastructure/store/workspace_cas_identity_cache.hpp"
#include "plumbing/free_heap_pages.hpp"

namespace {

constexpr int kFolders = 400;
constexpr int kFilesPerFolder = 50;
constexpr std::size_t kSmallMin = 200;
constexpr std::size_t kSmallMax = 8 * 1024;
constexpr std::size_t kLargeMax = 200 * 1024;
constexpr int kLargeEveryNth = 100; // 1% of the files

constexpr const char* kWords[] = {
    "auto",  "const",  "return", "struct", "namespace", "include", "result", "value", "error",   "buffer",
    "size",  "index",  "string", "vector", "optional",  "if",      "else",   "for",   "while",   "template",
    "class", "public", "static", "void",   "int",       "bool",    "true",   "false", "nullptr", "std",
    "path",  "file",   "folder", "write",  "read",      "open",    "close",  "count", "limit",   "offset",
    "=",     "==",     "{",      "}",      "(",         ")",       ";",      "->",    "::",      "//",
};

// Lines of words, indented like code; compresses about as well as source files do.
std::string text_like(std::size_t size, std::mt19937_64& gen) {
    std::string out;
    out.reserve(size + 80);
    std::uniform_int_distribution<std::size_t> word(0, std::size(kWords) - 1);
    std::uniform_int_distribution<int> words_per_line(2, 12);
    std::uniform_int_distribution<int> indent(0, 3);
    std::uniform_int_distribution<int> number(0, 99999);
    while (out.size() < size) {
        out.append(static_cast<std::size_t>(indent(gen)) * 4, ' ');
        const int n = words_per_line(gen);
        for (int i = 0; i < n; ++i) {
            if (i > 0) out.push_back(' ');
            out += (i % 5 == 4) ? std::to_string(number(gen)) : kWords[word(gen)];
        }
        out.push_back('\n');
    }
    out.resize(size);
    return out;
}

int generate(const std::filesystem::path& root) {
    std::mt19937_64 gen(20'000);
    std::uniform_int_distribution<std::size_t> small(kSmallMin, kSmallMax);
    std::uniform_int_distribution<std::size_t> large(kSmallMax, kLargeMax);
    std::uint64_t total = 0;
    int files = 0;
    for (int d = 0; d < kFolders; ++d) {
        const auto folder = root / fmt::format("pkg{:02}", d / 20) / fmt::format("mod{:03}", d);
        std::filesystem::create_directories(folder);
        for (int f = 0; f < kFilesPerFolder; ++f, ++files) {
            const std::size_t size = files % kLargeEveryNth == 0 ? large(gen) : small(gen);
            std::ofstream out(folder / fmt::format("file{:02}.cc", f), std::ios::binary);
            const std::string text = text_like(size, gen);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            total += size;
        }
    }
    std::printf("generated %d files, %llu bytes\n", files, static_cast<unsigned long long>(total));
    return 0;
}

// The store of a one-capture run, never destroyed: the process ends right after and its
// memory goes with it, so freeing the store's caches first (tens of thousands of small
// allocations: the objects' names and counts, the file maps) would only delay the exit. Held
// here, it stays reachable for a leak checker.
dz::infrastructure::WorkspaceSnapshotCas* g_store_left_to_exit = nullptr;

int capture(const std::filesystem::path& workspace, bool watched) {
    // As the engine's one-shot turn sets its heap up.
    dz::plumbing::use_large_heap_pages();
    g_store_left_to_exit = new dz::infrastructure::WorkspaceSnapshotCas(
        dz::infrastructure::WorkspaceSnapshotCas::open(workspace));
    auto& store = *g_store_left_to_exit;
    std::uint64_t reports = 0;
    dz::core::CaptureWatch watch;
    watch.progress = [&reports](std::uint64_t, std::uint64_t) { ++reports; };
    watch.stop = [] { return false; };
    auto id = watched ? store.capture_snapshot_watched("bench", 1, watch) : store.capture_snapshot("bench", 1);
    if (watched) std::fprintf(stderr, "progress reports: %llu\n", static_cast<unsigned long long>(reports));
    if (!id) {
        std::fprintf(stderr, "capture failed: %s\n", id.error().message.c_str());
        return 1;
    }
    // Only the id: copying every snapshot's file list to count one is not what a turn does.
    std::printf("%s\n", id->c_str());
    return 0;
}

// Resident memory of this process in KiB, from /proc/self/status.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
    }
    return -1;
}

int touch(const std::filesystem::path& root, int count, const std::string& tag);

// `count` captures by one store in one process, as a worker makes two a turn; before each
// turn's first, `changed` files are rewritten (none: an unchanged tree). Prints the resident
// memory at the end in KiB.
int captures(const std::filesystem::path& workspace, int count, int changed) {
    auto store = dz::infrastructure::WorkspaceSnapshotCas::open(workspace);
    for (int i = 0; i < count; ++i) {
        if (changed > 0 && i % 2 == 0) (void)touch(workspace, changed, fmt::format("turn-{}", i / 2));
        auto id = store.capture_snapshot(i % 2 == 0 ? "pre-turn" : "post-turn", static_cast<std::uint64_t>(i / 2 + 1));
        if (!id) {
            std::fprintf(stderr, "capture failed: %s\n", id.error().message.c_str());
            return 1;
        }
    }
    std::printf("%ld\n", resident_kib());
    return 0;
}

// Undoes the changes from snapshot `pre` to snapshot `post`, as `turn.undo` does.
int undo(const std::filesystem::path& workspace, const std::string& pre, const std::string& post) {
    auto store = dz::infrastructure::WorkspaceSnapshotCas::open(workspace);
    auto undone = store.undo_turn_changes(pre, post, false);
    if (!undone) {
        std::fprintf(stderr, "undo failed: %s\n", undone.error().message.c_str());
        return 1;
    }
    std::printf("%zu\n", undone->size());
    return 0;
}

// Puts the workspace back as snapshot `id` holds it, as `checkpoint.restore` does; prints how
// many files it wrote or removed.
int restore(const std::filesystem::path& workspace, const std::string& id) {
    auto store = dz::infrastructure::WorkspaceSnapshotCas::open(workspace);
    auto restored = store.restore_full_snapshot(id);
    if (!restored) {
        std::fprintf(stderr, "restore failed: %s\n", restored.error().message.c_str());
        return 1;
    }
    std::printf("%zu\n", restored->size());
    return 0;
}

// Rewrites `count` files of a generated tree (every twentieth), each with the text `tag`
// appended: the same `tag` gives the same files.
int touch(const std::filesystem::path& root, int count, const std::string& tag) {
    int files = 0;
    for (int d = 0; d < kFolders && files < count; ++d) {
        const auto folder = root / fmt::format("pkg{:02}", d / 20) / fmt::format("mod{:03}", d);
        for (int f = 0; f < kFilesPerFolder && files < count; f += 20, ++files) {
            std::ofstream out(folder / fmt::format("file{:02}.cc", f), std::ios::binary | std::ios::app);
            out << "// " << tag << '\n';
        }
    }
    return 0;
}

// How long a benchmark waits after writing its tree before the first capture: the capture
// trusts its identity cache only for files that last changed longer ago than this (the page
// cache's writeback window on most machines), as a user's files mostly did.
int settle(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const std::int64_t span_ns = dz::infrastructure::cas_settle_span_ns(fd);
    if (fd >= 0) ::close(fd);
    std::printf("%lld\n", static_cast<long long>((span_ns + 999'999'999) / 1'000'000'000));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "undo" && argc == 5) return undo(argv[2], argv[3], argv[4]);
    if (argc >= 2 && std::string(argv[1]) == "restore" && argc == 4) return restore(argv[2], argv[3]);
    if (argc >= 2 && std::string(argv[1]) == "captures" && (argc == 4 || argc == 5)) {
        return captures(argv[2], std::atoi(argv[3]), argc == 5 ? std::atoi(argv[4]) : 0);
    }
    if (argc >= 2 && std::string(argv[1]) == "touch" && argc == 5) return touch(argv[2], std::atoi(argv[3]), argv[4]);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s generate|capture|capture-watched <folder> | undo <folder> <pre> <post> | "
                             "restore <folder> <snapshot> | touch <folder> <count> <tag> | "
                             "settle <folder>\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "generate") return generate(argv[2]);
    if (mode == "capture") return capture(argv[2], false);
    if (mode == "capture-watched") return capture(argv[2], true);
    if (mode == "settle") return settle(argv[2]);
    std::fprintf(stderr, "unknown mode '%s'\n", argv[1]);
    return 2;
}
