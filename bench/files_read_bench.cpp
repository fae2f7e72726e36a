// "files.read" of a 4 MiB text file in 64 KiB pages, against reading and hashing the file:
//   - the reference: the whole file read and hashed with libcrypto's SHA-256 (best of runs);
//   - uncached: the first page with the workspace epoch raised before each call, so the
//     payload is read, hashed and decoded afresh;
//   - payload hit: a later page of the same file, served from the payload cache.
// Goals: a hit at most 1/10 of the uncached call; the uncached call at most 2x the reference.
// Prints both ratios; exits 1 when a goal is missed.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "best_time.hpp"
#include "core/engine_support.hpp"
#include "infrastructure/project_runner/project_runner.hpp"
#include "plumbing/sha256.hpp"
#include "ui/worker/files_roundtrip.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

int main() {
    char pattern[] = "/tmp/dz-read-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    std::string text;
    for (int line = 0; text.size() < 4 * 1024 * 1024; ++line) text += "line " + std::to_string(line) + " of text\n";
    text.resize(4 * 1024 * 1024);
    std::ofstream(root / "big.txt", std::ios::binary) << text;

    dz::testing::EngineHarness harness;
    auto engine = dz::core::AgentEngine::create(root.string(), dz::testing::EngineHarness::config(),
                                                std::make_shared<dz::testing::FakeLlmProvider>("openai"),
                                                harness.services());
    auto out = dz::ui::worker::WorkerStdout::with_sink([](std::string_view) { return true; });
    auto handles = dz::ui::worker::make_worker_handles(
        engine, std::make_shared<dz::infrastructure::ProjectRunner>(), out,
        dz::ui::worker::WorkerSharedState::with_initial_model(engine->config_snapshot().model, 1000));

    const double reference = best_seconds(
        [&] {
            std::ifstream in(root / "big.txt", std::ios::binary);
            std::string bytes(fs::file_size(root / "big.txt"), '\0');
            in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            (void)dz::plumbing::sha256_hex(bytes);
        },
        15);
    const double uncached = best_seconds(
        [&] {
            handles.lanes->advance_epoch();
            (void)dz::ui::worker::files_read_roundtrip(
                "files.read", json{{"path", "big.txt"}, {"offset", 0}, {"limit", 65536}}, handles);
        },
        15);
    std::uint64_t page = 0;
    const double hit = best_seconds(
        [&] {
            page = (page + 1) % 64;
            (void)dz::ui::worker::files_read_roundtrip(
                "files.read", json{{"path", "big.txt"}, {"offset", page * 65536}, {"limit", 65536}}, handles);
        },
        200);
    fs::remove_all(root);

    std::printf("read + sha256: %.3f ms\nuncached page: %.3f ms (%.2fx, goal <= 2x)\n"
                "payload hit: %.4f ms (1/%.0f of uncached, goal <= 1/10)\n",
                reference * 1e3, uncached * 1e3, uncached / reference, hit * 1e3, uncached / hit);
    return uncached <= 2 * reference && hit * 10 <= uncached ? 0 : 1;
}
