// The per-entry cost of the file tools' walks at scale, against ripgrep on the same tree:
//   - the tree: 100,000 generated source files of about 1.5 KB in 1,000 folders, two levels
//     below the root, beside a ".git" and a "node_modules" folder that neither side visits;
//   - find_files for a name that no file has, against `rg -j1 --files` with the same name
//     as a glob;
//   - grep_search for a regular expression that a few hundred lines match, against `rg -j1`
//     searching for it;
//   rg runs as a process (`--hidden --no-ignore -g '!.git' -g '!node_modules'`).
// Each round times the four in turn, after one round that warms the page cache; the figures
// are the medians over the rounds. Goals: each engine search at most 1.5x its rg reference.
// Prints the figures and ratios; exits 1 when a goal is missed, 77 when rg is not installed.
//
//   build/bench/search_walk_bench [rounds] [tree folder]     (default 7 rounds, a new tree)
//
// With a tree folder that does not exist yet, the tree is made there and kept, so that later
// runs (or a profiler) can reuse it by naming the same folder.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "infrastructure/search/search_tools.hpp"
#include "rg_reference.hpp"

namespace {

namespace fs = std::filesystem;
namespace st = dz::infrastructure::search_tools;

constexpr int kTopFolders = 10;
constexpr int kSubFolders = 100;
constexpr int kFilesPerFolder = 100;
constexpr std::string_view kMissingName = "zq_no_such_name";
constexpr std::string_view kRegex = R"(fn\s+handle_[a-z]+_event\()";

void fill_tree(const fs::path& root) {
    std::string text;
    int file = 0;
    for (int top = 0; top < kTopFolders; ++top) {
        for (int sub = 0; sub < kSubFolders; ++sub) {
            const fs::path folder = root / ("pkg" + std::to_string(top)) / ("mod" + std::to_string(sub));
            fs::create_directories(folder);
            for (int f = 0; f < kFilesPerFolder; ++f, ++file) {
                text.clear();
                for (int line = 0; line < 30; ++line) {
                    text += "    let value_" + std::to_string(line) + " = compute(table[" + std::to_string(file) +
                            "], offset + " + std::to_string(line * 7) + ");\n";
                }
                if (file % 250 == 0) text += "fn handle_" + std::string(1, static_cast<char>('a' + file % 26)) + "_event(e: Event) {}\n";
                std::ofstream(folder / ("file" + std::to_string(f) + ".rs"), std::ios::binary) << text;
            }
        }
    }
    for (const char* skipped : {".git/objects", "node_modules/pkg/lib"}) {
        fs::create_directories(root / skipped);
        for (int i = 0; i < 500; ++i) std::ofstream(root / skipped / ("o" + std::to_string(i))) << "fn handle_x_event(";
    }
}

// Runs rg with `extra` arguments on the tree, its output discarded.
void run_rg(const fs::path& root, std::vector<std::string> extra) { run_rg_reference(root.string(), std::move(extra)); }

template <class F>
double seconds_of(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (std::system("command -v rg >/dev/null 2>&1") != 0) {
        std::puts("rg is not installed; skipped");
        return 77;
    }
    const int rounds = std::max(7, argc > 1 ? std::atoi(argv[1]) : 7);
    const bool kept = argc > 2;
    fs::path root;
    if (kept) {
        root = argv[2];
    } else {
        char templ[] = "/tmp/dz-search-walk-bench-XXXXXX";
        if (::mkdtemp(templ) == nullptr) std::abort();
        root = templ;
    }
    if (!kept || !fs::exists(root)) {
        std::printf("making the tree (%d files)...\n", kTopFolders * kSubFolders * kFilesPerFolder);
        fs::create_directories(root);
        fill_tree(root);
    }

    std::size_t found = 0, files_looked_at = 0, matches = 0;
    const auto find = [&] {
        std::vector<std::string> results;
        st::SearchCoverage coverage;
        st::walk_find_files_cancellable(root, root, kMissingName, 0, 10, results, std::nullopt, &coverage);
        found = results.size();
        files_looked_at = coverage.files_searched;
    };
    const auto grep = [&] {
        auto hits = st::execute_grep_search_cancellable(root, kRegex, false, 100000, std::nullopt);
        matches = hits ? hits->size() : 0;
    };
    const std::string glob = "*" + std::string(kMissingName) + "*";
    const auto rg_files = [&] { run_rg(root, {"--files", "-g", glob}); };
    const auto rg_grep = [&] { run_rg(root, {"-e", std::string(kRegex)}); };

    find(), grep(), rg_files(), rg_grep();
    std::vector<double> find_s, grep_s, rg_files_s, rg_grep_s;
    for (int r = 0; r < rounds; ++r) {
        find_s.push_back(seconds_of(find));
        rg_files_s.push_back(seconds_of(rg_files));
        grep_s.push_back(seconds_of(grep));
        rg_grep_s.push_back(seconds_of(rg_grep));
    }
    if (!kept) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    const double find_m = median(find_s), grep_m = median(grep_s);
    const double rg_files_m = median(rg_files_s), rg_grep_m = median(rg_grep_s);
    std::printf("find_files (no match)  %8.1f ms   rg -j1 --files -g  %8.1f ms   %.2fx  (%zu names looked at, %zu found)\n",
                find_m * 1e3, rg_files_m * 1e3, find_m / rg_files_m, files_looked_at, found);
    std::printf("grep_search (regex)    %8.1f ms   rg -j1             %8.1f ms   %.2fx  (%zu matches)\n", grep_m * 1e3,
                rg_grep_m * 1e3, grep_m / rg_grep_m, matches);
    std::printf("medians of %d rounds\n", rounds);
    int status = 0;
    if (find_m > 1.5 * rg_files_m) {
        std::puts("goal missed: find_files takes more than 1.5x rg --files");
        status = 1;
    }
    if (grep_m > 1.5 * rg_grep_m) {
        std::puts("goal missed: grep_search takes more than 1.5x rg");
        status = 1;
    }
    return status;
}
