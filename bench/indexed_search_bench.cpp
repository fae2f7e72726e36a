// Indexed file search against ripgrep listing the same tree:
//   - the tree: 1,000 generated files spread to depth 6, with more files under .git and
//     node_modules that neither side lists;
//   - the reference: `rg --files -j1 --hidden --no-ignore -g '!.git' -g '!node_modules'` run
//     as a process on the tree (its best of several runs);
//   - cold: search_workspace with the epoch raised before each call, so it walks and filters;
//   - warm: the index cached, a new query (a new answer key) each call.
// Goals: cold at most 2x the rg run; warm at most 1/20 of it. Prints both ratios; exits 1 when
// a goal is missed and 0 otherwise (77 when rg is not installed).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "best_time.hpp"
#include "ui/rpc_lanes/indexed_search.hpp"

namespace fs = std::filesystem;

namespace {

fs::path make_tree() {
    char pattern[] = "/tmp/dz-index-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    for (int i = 0; i < 1000; ++i) {
        fs::path dir = root;
        for (int level = 0; level < i % 6; ++level) dir /= "d" + std::to_string((i / 6 + level) % 5);
        fs::create_directories(dir);
        std::ofstream(dir / ("file" + std::to_string(i) + ".rs")) << "x";
    }
    for (const char* skipped : {".git/objects", "node_modules/pkg/lib"}) {
        fs::create_directories(root / skipped);
        for (int i = 0; i < 500; ++i) std::ofstream(root / skipped / ("o" + std::to_string(i))) << "x";
    }
    return root;
}

} // namespace

int main() {
    if (std::system("command -v rg >/dev/null 2>&1") != 0) {
        std::puts("rg is not installed; skipped");
        return 77;
    }
    const fs::path root = make_tree();
    const std::string rg = "rg --files -j1 --hidden --no-ignore -g '!.git' -g '!node_modules' '" + root.string() +
                           "' >/dev/null";
    const double reference = best_seconds([&] { (void)std::system(rg.c_str()); }, 15);

    auto adapter = dz::core::capability_adapter::CapabilityIsolationAdapter::with_policies({});
    int query = 0;
    const double cold = best_seconds(
        [&] {
            adapter->advance_epoch();
            (void)dz::ui::rpc_lanes::search_workspace(*adapter, "files.search:c" + std::to_string(query++), root,
                                                      "file1");
        },
        15);
    (void)dz::ui::rpc_lanes::search_workspace(*adapter, "warm-up", root, "");
    const double warm = best_seconds(
        [&] {
            (void)dz::ui::rpc_lanes::search_workspace(*adapter, "files.search:w" + std::to_string(query), root,
                                                      "file" + std::to_string(query));
            ++query;
        },
        200);
    fs::remove_all(root);

    std::printf("rg --files: %.3f ms\ncold search: %.3f ms (%.2fx, goal <= 2x)\n"
                "warm search: %.4f ms (1/%.0f of rg, goal <= 1/20)\n",
                reference * 1e3, cold * 1e3, cold / reference, warm * 1e3, reference / warm);
    return cold <= 2 * reference && warm * 20 <= reference ? 0 : 1;
}
