// The source control window's status handling, against references measured in the same run:
//
//   build/bench/source_control_status --benchmark_filter=Goals
//
// 1. A `changes.list` reply of 20,000 untracked entries (about what a 4 MiB reply line holds;
//    the engine sends at most 500) is handled by the window (rows, control rules, table model
//    reset; offscreen) in at most the time nlohmann takes to parse that reply line, and the
//    window holds no more widgets than after a reply of 10 entries.
// 2. With the built engine on a repository of 20,000 untracked files, a status round (request
//    to filled table) takes at most twice `git status --porcelain=v2 --branch -uall` there.
//    The engine keeps a status answer for two seconds, so each round waits that long first.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <benchmark/benchmark.h>

#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/source_control/SourceControlWindow.hpp"
#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "best_time.hpp"

namespace {

namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::Json;

// Used for the scripted reply, the files on disk and the expected row count, which have to agree.
constexpr std::size_t kEntries = 20000;
constexpr double kEngineGoalRatio = 2.0;

// Spreads the entries over 97 folders, so entry 100 lands in folder-3. The result is the payload
// that a completion takes, without the envelope of an engine reply, and `dump` without an indent
// keeps it on one line.
std::string replyLine(std::size_t entries) {
    Json list = Json::array();
    for (std::size_t i = 0; i < entries; ++i) {
        const auto name = "untracked-file-number-" + std::to_string(i) + ".txt";
        list.push_back({{"path", "generated/folder-" + std::to_string(i % 97) + "/" + name},
                        {"name", name},
                        {"status", "untracked"},
                        {"staged", false},
                        {"unstaged", false},
                        {"untracked", true}});
    }
    return Json{{"isGitRepo", true}, {"branch", "main"}, {"hasRemote", false},        {"ahead", 0},
                {"behind", 0},       {"limited", false}, {"entries", std::move(list)}}
        .dump();
}

// Stands in for the engine by keeping the completions of `changes.list` until the benchmark
// answers them, oldest first. Requests for other methods are dropped and stay unanswered. The
// callback holds `this`, so the object must stay in place and outlive the window that calls it.
struct Scripted {
    std::deque<core::Completion> statusReplies;
    core::SourceControlRequest callback() {
        return [this](const std::string& method, Json, core::Completion completion) {
            if (method == "changes.list") statusReplies.push_back(std::move(completion));
        };
    }
};

// Runs the Qt event loop on the calling thread until `done` holds, because results that arrive as
// events would not be delivered if the thread just slept. A condition that already holds returns
// at once without handling events. After the limit it is checked one last time, so a result from
// the final pass still counts.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > std::chrono::milliseconds(limit).count()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_Goals(benchmark::State& state) {
    const auto line = replyLine(kEntries);
    const auto small = Json::parse(replyLine(10));
    Scripted engine;
    app::SourceControlWindow window(QStringLiteral("/tmp/bench"), engine.callback());
    window.resize(980, 660);
    window.show();
    QCoreApplication::processEvents();
    // The construction's read, answered with 10 entries.
    engine.statusReplies.front()(small);
    engine.statusReplies.clear();
    QCoreApplication::processEvents();
    // The baseline is taken after the events are handled and includes nested widgets, since
    // `findChildren` searches recursively.
    const auto widgetsForTen = window.findChildren<QWidget*>().size();

    constexpr int kRounds = 7;
    double handled = 0, parsed = 0;
    for (auto _ : state) {
        std::vector<Json> replies;
        // Handling consumes a reply by moving it, so one is parsed ahead for each timed round.
        // That keeps parsing out of the handling time, and both uses of `kRounds` must stay equal
        // or `next` runs past the vector.
        for (int i = 0; i < kRounds; ++i) replies.push_back(Json::parse(line));
        std::size_t next = 0;
        handled = best_seconds(
            [&] {
                // The refresh must queue its request before it returns, as the next line takes it.
                // The completion leaves the queue before it runs, so the following round does not
                // find the answered one at the front.
                window.model().refreshAll();
                auto completion = std::move(engine.statusReplies.front());
                engine.statusReplies.pop_front();
                completion(std::move(replies[next++]));
            },
            kRounds);
        parsed = best_seconds([&] { benchmark::DoNotOptimize(Json::parse(line)); }, kRounds);
    }
    QCoreApplication::processEvents();
    const auto widgetsForMany = window.findChildren<QWidget*>().size();
    // The model is expected to report one row more than there are entries, 20,001 here. This check
    // keeps a window that ignored the reply from passing as fast.
    const bool filled = window.table()->model()->rowCount() == static_cast<int>(kEntries + 1);
    state.counters["reply_bytes"] = static_cast<double>(line.size());
    state.counters["handled_ms"] = handled * 1e3;
    state.counters["json_parse_ms"] = parsed * 1e3;
    state.counters["handled_over_parse"] = handled / parsed;
    state.counters["widgets_10"] = static_cast<double>(widgetsForTen);
    state.counters["widgets_20000"] = static_cast<double>(widgetsForMany);
    // A missed goal shows as `goals_met` 0 and does not mark the run as an error. Equal times and
    // equal widget counts still pass.
    const bool met = filled && handled <= parsed && widgetsForMany <= widgetsForTen;
    state.counters["goals_met"] = met ? 1 : 0;
    window.close();
}
BENCHMARK(BM_Goals)->Unit(benchmark::kMillisecond)->Iterations(1);

#ifdef VAVEVIV_ENGINE_PATH
double seconds(std::chrono::steady_clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

void BM_EngineStatusRound(benchmark::State& state) {
    namespace fs = std::filesystem;
    // `mkdtemp` replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/vaveviv-scbench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string root = pattern;
    const std::string folder = root + "/workspace";
    // The first 97 files meet folders 0 to 96 once each and create them; from file 97 on, which
    // goes back to folder-0, the folder already exists.
    for (std::size_t i = 0; i < kEntries; ++i) {
        const auto dir = folder + "/generated/folder-" + std::to_string(i % 97);
        if (i < 97) fs::create_directories(dir);
        std::ofstream(dir + "/file-" + std::to_string(i) + ".txt") << i << '\n';
    }
    // An emptied environment with its own home keeps the user's and the system's git settings out.
    // The engine below gets the same three variables, so both sides run git under the same
    // configuration.
    const std::string env = "env -i HOME='" + root + "' PATH=/usr/bin:/bin GIT_CONFIG_NOSYSTEM=1 ";
    if (std::system((env + "git -C '" + folder + "' init -q -b main").c_str()) != 0) {
        state.SkipWithError("git init failed");
        return;
    }
    // `-uall` lists the files one by one; git would otherwise fold them into a single untracked
    // folder and do far less work.
    const std::string status =
        env + "git -C '" + folder + "' status --porcelain=v2 --branch -uall >/dev/null";

    // The client is handed pointers to the queue and the settings store, so both are declared
    // before it and are destroyed after it.
    app::QtMainQueue main;
    core::SettingsStore defaults(root + "/config");
    core::RuntimeClient::Dependencies deps;
    deps.main = &main.queue();
    deps.engines = core::EngineManager({root + "/app", root + "/app", root, false});
    deps.environment = {{"HOME", root},
                        {"PATH", "/usr/bin:/bin"},
                        {"GIT_CONFIG_NOSYSTEM", "1"},
                        {"VAVEVIV_MICRO", VAVEVIV_ENGINE_PATH},
                        {"VAVEVIV_OFFLINE_PRICING", "1"}};
    deps.workerEnvironment = [] { return core::Environment{}; };
    deps.defaults = &defaults;
    deps.admissionLock = root + "/admission.lock";
    auto client = core::RuntimeClient::create(
        std::move(deps), std::nullopt, std::nullopt, 15,
        std::make_shared<core::RunSleepAssertion>([] { return std::optional<std::uint32_t>(1); },
                                                  [](std::uint32_t) {}));
    client->start(folder);
    // A client that closes ends the wait early instead of using up the 30 seconds. The second
    // `isReady` then tells that case and a timeout from success.
    if (!waitFor([&] { return client->isReady() || client->closed(); }, std::chrono::seconds(30)) ||
        !client->isReady()) {
        state.SkipWithError("the engine did not start");
        return;
    }
    int applied = 0;
    app::SourceControlWindow window(
        QString::fromStdString(folder),
        [&](const std::string& method, Json params, core::Completion completion) {
            // Only the status reads are measured; the others would only add noise.
            if (method != "changes.list") return;
            client->request(
                method, std::move(params), core::makeUuid(),
                [&applied, completion = std::move(completion)](core::RequestResult result) {
                    // The counter rises after the completion returns, so a wait on `applied` ends
                    // when the window has taken in the reply, not when it arrives.
                    completion(std::move(result)); // rows, rules, table reset
                    ++applied;
                });
        });
    window.show();
    // The read made at construction has to be finished first, or its reply would count as the
    // first timed round.
    waitFor([&] { return applied >= 1; }, std::chrono::seconds(60));

    // Larger than any time measured here, so the first round replaces it. Both sides keep their
    // shortest of three rounds.
    double engineRound = 1e300, gitStatus = 1e300;
    for (auto _ : state) {
        for (int r = 0; r < 3; ++r) {
            // The engine answers a status it computed within two seconds from memory.
            std::this_thread::sleep_for(std::chrono::milliseconds(2100));
            // The target is set before the request goes out, so a reply handled early is still
            // counted. The pause above lies outside the timed span.
            const int target = applied + 1;
            const auto t0 = std::chrono::steady_clock::now();
            window.model().refreshAll();
            waitFor([&] { return applied >= target; }, std::chrono::seconds(60));
            engineRound = std::min(engineRound, seconds(std::chrono::steady_clock::now() - t0));
            // Includes starting the shell and git, and runs right after the engine's round so that
            // both read the same files under similar conditions.
            const auto g0 = std::chrono::steady_clock::now();
            if (std::system(status.c_str()) != 0) state.SkipWithError("git status failed");
            gitStatus = std::min(gitStatus, seconds(std::chrono::steady_clock::now() - g0));
        }
    }
    state.counters["engine_round_ms"] = engineRound * 1e3;
    state.counters["git_status_ms"] = gitStatus * 1e3;
    state.counters["round_over_git_status"] = engineRound / gitStatus;
    state.counters["rows"] = static_cast<double>(window.model().items().size());
    state.counters["goals_met"] = engineRound <= kEngineGoalRatio * gitStatus ? 1 : 0;
    window.close();
    client->fail("Benchmark over.");
    // The engine has up to ten seconds to exit before its folder is deleted, since it could still
    // be using files there. The error code overload keeps a failed removal from throwing.
    waitFor([&] { return client->exitStatus().has_value(); }, std::chrono::seconds(10));
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_EngineStatusRound)->Unit(benchmark::kMillisecond)->Iterations(1);
#endif

} // namespace

int main(int argc, char** argv) {
    // Set before QApplication is built, because Qt picks its platform plugin there. A platform
    // chosen by the caller is kept.
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
