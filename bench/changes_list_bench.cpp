// "changes.list" in a repository of 10,000 tracked files with 200 modified, against git's own
// status run as a process:
//   - the reference: `git status --porcelain=v2 --branch -uall` (best of runs);
//   - first: the answer computed afresh ("refresh": true), git run and parsed;
//   - cached: the same request answered from the response cache.
// Goals: cached at most 1/20 of the first; the first at most 1.5x the reference. Git runs with
// an isolated configuration. Exits 1 when a goal is missed, 77 without git.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "best_time.hpp"
#include "core/engine_support.hpp"
#include "infrastructure/project_runner/project_runner.hpp"
#include "ui/worker/files_roundtrip.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

int main() {
    if (std::system("command -v git >/dev/null 2>&1") != 0) {
        std::puts("git is not installed; skipped");
        return 77;
    }
    char home_pattern[] = "/tmp/dz-changes-home-XXXXXX";
    const fs::path home = ::mkdtemp(home_pattern);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::setenv("GIT_CONFIG_GLOBAL", (home / ".gitconfig").c_str(), 1);
    std::ofstream(home / ".gitconfig") << "[user]\n\tname = Bench\n\temail = bench@example.com\n";

    char pattern[] = "/tmp/dz-changes-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    for (int i = 0; i < 10000; ++i) {
        const fs::path dir = root / ("d" + std::to_string(i % 100));
        fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i) + ".txt")) << "content " << i << "\n";
    }
    const std::string in_root = "cd '" + root.string() + "' && ";
    if (std::system((in_root + "git init -q -b main && git add -A && git commit -q -m base").c_str()) != 0) return 1;
    for (int i = 0; i < 200; ++i) {
        std::ofstream(root / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".txt"), std::ios::app)
            << "changed\n";
    }

    dz::testing::EngineHarness harness;
    auto engine = dz::core::AgentEngine::create(root.string(), dz::testing::EngineHarness::config(),
                                                std::make_shared<dz::testing::FakeLlmProvider>("openai"),
                                                harness.services());
    auto out = dz::ui::worker::WorkerStdout::with_sink([](std::string_view) { return true; });
    auto handles = dz::ui::worker::make_worker_handles(
        engine, std::make_shared<dz::infrastructure::ProjectRunner>(), out,
        dz::ui::worker::WorkerSharedState::with_initial_model(engine->config_snapshot().model, 1000));

    const std::string status = in_root + "git status --porcelain=v2 --branch -uall >/dev/null";
    const double reference = best_seconds([&] { (void)std::system(status.c_str()); }, 10);
    const double first = best_seconds(
        [&] { (void)dz::ui::worker::changes_list_roundtrip("changes.list", json{{"refresh", true}}, handles); },
        10);
    const double cached = best_seconds(
        [&] { (void)dz::ui::worker::changes_list_roundtrip("changes.list", json::object(), handles); }, 200);
    // git may still tidy its object store in the background; what it leaves stays behind.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::remove_all(home, ignored);

    std::printf("git status: %.3f ms\nfirst changes.list: %.3f ms (%.2fx, goal <= 1.5x)\n"
                "cached changes.list: %.4f ms (1/%.0f of first, goal <= 1/20)\n",
                reference * 1e3, first * 1e3, first / reference, cached * 1e3, first / cached);
    return first <= 1.5 * reference && cached * 20 <= first ? 0 : 1;
}
