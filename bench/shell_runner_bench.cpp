// Starting `true` under the WorkspaceWrite sandbox (bubblewrap, with a home folder that
// holds the credential folders and files it hides) against running it unsandboxed. The
// sandboxed run is meant to take at most 5 times as long.
//
//   build/bench/dz_benchmarks --benchmark_filter='BM_True'

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "infrastructure/shell/shell_runner.hpp"

namespace {

namespace sr = dz::infrastructure::shell_runner;
namespace proc = dz::infrastructure::process;
namespace fs = std::filesystem;
using dz::domain::types::SandboxPolicy;

// A workspace with a git folder and a home folder with every kind of credential store.
struct ShellRunnerFixture {
    fs::path root;
    fs::path workspace;
    fs::path home;

    ShellRunnerFixture() {
        std::string templ = (fs::temp_directory_path() / "dz-bench-XXXXXX").string();
        root = ::mkdtemp(templ.data());
        workspace = root / "workspace";
        home = root / "home";
        fs::create_directories(workspace / ".git/hooks");
        std::ofstream(workspace / ".git/config") << "[core]\n";
        for (const char* folder : {".ssh", ".gnupg", ".aws", ".kube", ".azure", ".config/gcloud",
                                   ".local/share/keyrings", ".vaveviv/secrets", ".docker", ".cargo"}) {
            fs::create_directories(home / folder);
        }
        for (const char* file : {".npmrc", ".netrc", ".git-credentials", ".bash_history", ".zsh_history",
                                 ".docker/config.json", ".cargo/credentials.toml", ".vaveviv/config.json"}) {
            std::ofstream(home / file) << "x\n";
        }
    }
    ~ShellRunnerFixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void run_true(benchmark::State& state, SandboxPolicy policy) {
    static ShellRunnerFixture fixture;
    if (policy != SandboxPolicy::unrestricted() && !sr::sandbox_availability().available) {
        state.SkipWithError(("bubblewrap cannot isolate: " + sr::sandbox_availability().detail).c_str());
        return;
    }
    auto context = sr::ShellRunnerContext::standard();
    context.environment = [home = fixture.home.string()] {
        auto env = proc::EnvironmentBlock::from_process();
        env.set("HOME", home);
        return env;
    };
    for (auto _ : state) {
        auto result = sr::execute_shell_command_sandboxed("true", fixture.workspace, 10'000, nullptr, policy, context);
        if (!result || (*result)["exitCode"] != 0) {
            state.SkipWithError("true did not succeed");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
}

void BM_TrueUnrestricted(benchmark::State& state) { run_true(state, SandboxPolicy::unrestricted()); }
BENCHMARK(BM_TrueUnrestricted)->Unit(benchmark::kMillisecond);

void BM_TrueWorkspaceWrite(benchmark::State& state) { run_true(state, SandboxPolicy::workspace_write(true)); }
BENCHMARK(BM_TrueWorkspaceWrite)->Unit(benchmark::kMillisecond);

} // namespace
