/*
 * Runs five self-check scenarios on an agent engine whose provider plays back a script, and gives
 * the suite report and its text form. Four scenarios are plain data handed to one runner, which
 * writes the files, runs a single turn and then lets the checks look at the turn's output, the
 * provider's record and the workspace. The cancellation scenario has a runner of its own, because
 * its turn must run as a task while the scenario cancels it. Each scenario has its own workspace,
 * provider and engine, and the engine is released before the workspace is deleted.
 */
#include "ui/flight_runner.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/engine.hpp"
#include "infrastructure/providers/scripted_provider.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/env.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/task_pool.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui::flight_runner {

namespace fs = std::filesystem;
namespace types = dz::domain::types;

using infrastructure::ScriptedProvider;
using infrastructure::ScriptedReply;
using infrastructure::scripted_tool_call;
using types::ExecutionOutcome;
using types::FlightCheck;
using types::FlightScenarioResult;
using types::FlightSuiteReport;
using types::FlightSummary;

namespace {

// The summary divides by this number and not by the length of the result list, so it must rise
// together with the list in `run_flight_suite` when a scenario is added.
constexpr std::uint64_t kScenarioCount = 5;
// How many counters a workspace name may take before the scenario gives up on a folder.
constexpr int kWorkspaceNameAttempts = 1000;
// The longest the cancellation scenario waits for the provider's first request before it cancels
// anyway.
constexpr auto kFirstRequestWait = std::chrono::milliseconds(2000);

using Clock = std::chrono::steady_clock;

// A negative difference is cut to 0 before the cast, as it would become a huge unsigned number.
// Parts of a millisecond are dropped: 1999 microseconds give 1.
std::uint64_t elapsed_ms(Clock::time_point start) {
    const auto d = Clock::now() - start;
    if (d.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

std::string_view outcome_name(ExecutionOutcome outcome) {
    switch (outcome) {
    case ExecutionOutcome::Completed: return "Completed";
    case ExecutionOutcome::Failed: return "Failed";
    case ExecutionOutcome::Cancelled: return "Cancelled";
    case ExecutionOutcome::Deferred: return "Deferred";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when an enumerator is added without a name.
    return "Failed";
}

// Lists in the debug form the checks show: [a, b], texts quoted.
std::string quoted_list(const std::vector<std::string>& items) {
    // Items are put in as they are, without escapes: the result is for a person reading a check,
    // not for a parser.
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += '"';
        out += items[i];
        out += '"';
    }
    return out + "]";
}

// Flags need a branch of their own because `std::to_string` would print them as 1 and 0. {false,
// true} gives "[false, true]" and {0, 1} gives "[0, 1]".
template <class T>
std::string number_list(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        if constexpr (std::is_same_v<T, bool>) {
            out += items[i] ? "true" : "false";
        } else {
            out += std::to_string(items[i]);
        }
    }
    return out + "]";
}

using plumbing::contains;

// The detail is stored for passed checks too, although the text report prints it only for failed
// ones.
FlightCheck check(std::string name, bool passed, std::string detail) {
    return FlightCheck{std::move(name), passed, std::move(detail)};
}

// The detail names the outcome that really came, so a failure line shows what stood in place of
// "Completed".
FlightCheck completed_check(const core::TurnOutput& out) {
    return check("turn completed", out.outcome == ExecutionOutcome::Completed, std::string(outcome_name(out.outcome)));
}

std::vector<std::string> tool_names(const core::TurnOutput& out) {
    std::vector<std::string> names;
    for (const auto& r : out.tool_results) names.push_back(r.tool);
    return names;
}

// True for a turn without tool results, so a caller that expects calls must also compare the
// names, as FT-02 does.
bool all_succeeded(const core::TurnOutput& out) {
    for (const auto& r : out.tool_results) {
        if (!r.success) return false;
    }
    return true;
}

// The content of the first tool result among the messages of the second request.
std::string first_tool_message_of_second_request(const ScriptedProvider& provider) {
    // The outer list has one entry per request, so index 1 is the request that follows the first
    // tool round. With fewer than two requests, or no tool message in the second, the text is
    // empty and the checks that search it fail instead of reading past the end.
    const auto by_request = provider.tool_messages_by_request();
    if (by_request.size() < 2 || by_request[1].empty()) return {};
    return by_request[1].front().content;
}

// One of FT-01 to FT-04: its workspace, replies, prompt and the checks of the turn's result.
struct ScriptedScenario {
    // The fields are views and own nothing, so the text behind them must outlive the scenario. The
    // scenarios below use string literals and constants, which last as long as the program.
    std::string_view id;
    std::string_view label;
    std::string_view title;
    std::string_view focus;
    std::vector<std::pair<std::string_view, std::string_view>> files;
    // A function rather than a list, so each run builds its own script for its own provider.
    std::function<std::vector<ScriptedReply>()> replies;
    std::string_view prompt;
    // Called while the engine and the workspace still exist, so a check may read files back from
    // disk.
    std::function<std::vector<FlightCheck>(const core::TurnOutput&, const ScriptedProvider&, const TempWorkspace&)>
        checks;
};

FlightScenarioResult run_scripted_scenario(const ScriptedScenario& scenario, const EngineServicesFactory& services) {
    const auto started = Clock::now();
    const auto workspace = TempWorkspace::create(scenario.label);
    for (const auto& [path, content] : scenario.files) workspace.write_file(path, content);

    FlightScenarioResult result;
    result.id = std::string(scenario.id);
    result.title = std::string(scenario.title);
    result.focus = std::string(scenario.focus);
    {
        // The scenario keeps its own reference to the provider, because the checks and the request
        // count read the provider's record after the turn.
        auto provider = std::make_shared<ScriptedProvider>(scenario.replies());
        auto engine = core::AgentEngine::create(workspace.path().string(), test_config(), provider, services());
        core::TurnRequest request;
        request.input = std::string(scenario.prompt);
        const core::TurnOutput out = engine->run_turn(std::move(request));

        // This must come before the workspace is removed: FT-02 compares a file on disk.
        result.checks = scenario.checks(out, *provider, workspace);
        // Measured after the checks but before the engine and the folder are torn down, so
        // clean-up time is not part of the duration.
        result.durationMs = elapsed_ms(started);
        result.providerRequests = provider->request_count();
        result.toolCalls = out.tool_results.size();
        // The engine goes before its workspace does.
        engine.reset();
    }
    workspace.remove();
    // A scenario without checks has proved nothing and does not pass. After this, one failed check
    // is enough to fail it.
    result.passed = !result.checks.empty();
    for (const auto& c : result.checks) result.passed = result.passed && c.passed;
    return result;
}

// ---------------------------------------------------------------- FT-01

constexpr std::string_view kTemperatureBefore = "export function toFahrenheit(celsius: number): number {\n"
                                                "  return celsius - 32 * (5 / 9);\n"
                                                "}\n";
// Compared byte for byte with the file after the edit, indentation and last line feed included.
// The edit's target starts at "return", so the two spaces before it stay from the original text.
constexpr std::string_view kTemperatureAfter = "export function toFahrenheit(celsius: number): number {\n"
                                               "  return celsius * (9 / 5) + 32;\n"
                                               "}\n";

// A reply with text and its first member left empty. It stands last in every script that uses it,
// as the answer that ends the turn.
ScriptedReply text_reply(std::string text) { return ScriptedReply{ScriptedReply::Response{{}, std::move(text)}}; }

ScriptedScenario ft01() {
    ScriptedScenario s;
    s.id = "FT-01";
    s.label = "ft01";
    s.title = "Read tool result reaches next model turn";
    s.focus = "Provider tool_calls -> ToolRegistry -> tool role message -> final answer";
    s.files = {{"src/answer.txt", "cobalt\n"}};
    // Two replies for two requests: the first asks for the file, the second is the final answer.
    s.replies = [] {
        return std::vector<ScriptedReply>{
            scripted_tool_call("read-answer", "read_file", {{"path", "src/answer.txt"}}, "Reading src/answer.txt."),
            text_reply("The code word is cobalt.")};
    };
    s.prompt = "Read src/answer.txt and tell me the code word.";
    s.checks = [](const core::TurnOutput& out, const ScriptedProvider& provider, const TempWorkspace&) {
        const auto names = tool_names(out);
        // {0, 1} is expected: the first request goes out before any tool has run, and the second
        // carries the result of the one read.
        const auto counts = provider.tool_reply_count_by_request();
        // The final answer is fixed in the script, so this message is what shows that the file's
        // content travelled from the disk through the tool to the provider.
        const auto tool_message = first_tool_message_of_second_request(provider);
        // In the second check the comparison of names comes first. It holds only for exactly one
        // result, and so it guards the access to `tool_results[0]` after it.
        return std::vector<FlightCheck>{
            completed_check(out),
            check("read_file executed once",
                  names == std::vector<std::string>{"read_file"} && out.tool_results[0].success, quoted_list(names)),
            check("second provider request received one tool message", counts == std::vector<std::size_t>{0, 1},
                  number_list(counts)),
            check("tool message contained file content", contains(tool_message, "cobalt"), tool_message),
            check("final answer used tool output", contains(plumbing::ascii_lower(out.response), "cobalt"),
                  out.response),
        };
    };
    return s;
}

// ---------------------------------------------------------------- FT-02

ScriptedScenario ft02() {
    ScriptedScenario s;
    s.id = "FT-02";
    s.label = "ft02";
    s.title = "Read, edit, and verify file across multiple tool rounds";
    s.focus = "Multi-round tool loop, file mutation, and read-after-write verification";
    s.files = {{"src/temperature.ts", kTemperatureBefore}};
    // Three tool rounds and an answer make four requests, which must fit within the round limit
    // set in `test_config`.
    s.replies = [] {
        return std::vector<ScriptedReply>{
            scripted_tool_call("read-before-edit", "read_file", {{"path", "src/temperature.ts"}},
                               "Inspecting src/temperature.ts."),
            scripted_tool_call("patch-formula", "replace_file_content",
                               {{"path", "src/temperature.ts"},
                                {"target", "return celsius - 32 * (5 / 9);"},
                                {"replacement", "return celsius * (9 / 5) + 32;"}},
                               "Replacing formula."),
            scripted_tool_call("read-after-edit", "read_file", {{"path", "src/temperature.ts"}},
                               "Verifying updated file."),
            text_reply("Fixed toFahrenheit so it returns celsius * (9 / 5) + 32.")};
    };
    s.prompt = "Fix the Celsius-to-Fahrenheit conversion in src/temperature.ts.";
    s.checks = [](const core::TurnOutput& out, const ScriptedProvider& provider, const TempWorkspace& workspace) {
        const auto names = tool_names(out);
        // The counts grow as {0, 1, 2, 3} because each request repeats the tool messages of the
        // rounds before it. A count that stayed at 1 would mean that earlier results were dropped
        // from the history.
        const auto counts = provider.tool_reply_count_by_request();
        // Read straight from the disk, so the check does not depend on what the tools reported
        // about their own work. A file that cannot be read gives an empty text, which does not
        // match.
        const std::string file = workspace.read_file("src/temperature.ts");
        const std::vector<std::string> expected_names{"read_file", "replace_file_content", "read_file"};
        return std::vector<FlightCheck>{
            completed_check(out),
            check("three tool calls succeeded in order", names == expected_names && all_succeeded(out),
                  quoted_list(names)),
            check("each model request saw cumulative tool replies", counts == std::vector<std::size_t>{0, 1, 2, 3},
                  number_list(counts)),
            check("workspace file matches repaired formula", file == kTemperatureAfter,
                  std::string(plumbing::utf8::trim(file))),
            check("final answer reports the fix", contains(out.response, "celsius * (9 / 5) + 32"), out.response),
        };
    };
    return s;
}

// ---------------------------------------------------------------- FT-03

ScriptedScenario ft03() {
    ScriptedScenario s;
    s.id = "FT-03";
    s.label = "ft03";
    s.title = "Invalid tool arguments return an error and the turn recovers";
    s.focus = "Schema validation error -> model recovery -> successful tool retry";
    s.files = {{"src/note.txt", "steady-state\n"}};
    // The first call has an empty argument object, without the path that the second call gives.
    // The turn has to go on after that failure for the second call to happen at all.
    s.replies = [] {
        return std::vector<ScriptedReply>{
            scripted_tool_call("invalid-read", "read_file", nlohmann::json::object(), "Attempting to read the note."),
            scripted_tool_call("valid-read", "read_file", {{"path", "src/note.txt"}}, "Retrying with path."),
            text_reply("Recovered after validation error; the note is steady-state.")};
    };
    s.prompt = "Read src/note.txt even if the first tool call is malformed.";
    s.checks = [](const core::TurnOutput& out, const ScriptedProvider& provider, const TempWorkspace&) {
        // The two lists are filled separately. A result without a call id adds to `successes` but
        // not to `ids`, so a lost id makes `ids` shorter and the comparison fails.
        std::vector<std::string> ids;
        std::vector<bool> successes;
        for (const auto& r : out.tool_results) {
            if (r.call_id) ids.push_back(*r.call_id);
            successes.push_back(r.success);
        }
        const auto tool_message = first_tool_message_of_second_request(provider);
        const auto payload = plumbing::json::parse_value(tool_message);
        // Each test protects the next one: on a constant object `operator[]` needs the key to
        // exist, and `get<bool>` throws on a value of another type. Text that is not JSON, or an
        // object without a boolean "success", counts as no reported failure.
        const bool reported_failure = payload && payload->is_object() && payload->contains("success") &&
                                      (*payload)["success"].is_boolean() && !(*payload)["success"].get<bool>();
        return std::vector<FlightCheck>{
            completed_check(out),
            check("first tool call failed and second succeeded",
                  ids == std::vector<std::string>{"invalid-read", "valid-read"} &&
                      successes == std::vector<bool>{false, true},
                  "callIds=" + quoted_list(ids) + " successes=" + number_list(successes)),
            check("failed tool payload was returned to the model", reported_failure, tool_message),
            check("final answer includes content from recovery read", contains(out.response, "steady-state"),
                  out.response),
        };
    };
    return s;
}

// ---------------------------------------------------------------- FT-04

ScriptedScenario ft04() {
    ScriptedScenario s;
    s.id = "FT-04";
    s.label = "ft04";
    s.title = "Transient provider error retries before any tool runs";
    s.focus = "Single automatic retry when a retryable provider error happens before tool side effects";
    // No files are needed because no tool is called. The first request meets a 503 error and the
    // second gets the text.
    s.replies = [] {
        return std::vector<ScriptedReply>{ScriptedReply{ScriptedReply::HttpError{"HTTP 503 Service Unavailable", 503}},
                                          text_reply("Transient failure recovered on the second provider attempt.")};
    };
    s.prompt = "Confirm the runtime retries a transient 503 error.";
    s.checks = [](const core::TurnOutput& out, const ScriptedProvider& provider, const TempWorkspace&) {
        // Exactly 2 is required: 1 would mean that the error was never retried, and 3 that there
        // was more than a single retry.
        const auto requests = provider.request_count();
        return std::vector<FlightCheck>{
            completed_check(out),
            check("provider was called twice", requests == 2, fmt::format("requests={}", requests)),
            check("no tools were needed", out.tool_results.empty(), fmt::format("tools={}", out.tool_results.size())),
            check("second attempt response was returned", contains(out.response, "Transient failure recovered"),
                  out.response),
        };
    };
    return s;
}

// Holds only the texts that identify the scenario; `run_cancellation_scenario` fills in the
// checks, the counts and the result.
FlightScenarioResult cancellation_result_header() {
    FlightScenarioResult result;
    result.id = "FT-05";
    result.title = "Cancellation stops an in-flight provider request cleanly";
    result.focus = "CancellationToken propagation and terminal cancelled outcome";
    return result;
}

} // namespace

// ---------------------------------------------------------------- workspace

TempWorkspace TempWorkspace::create(std::string_view label) {
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    // Taken when the system's temporary folder cannot be determined, for example because the
    // variable that names it points at something that is not a folder.
    if (ec || base.empty()) base = "/tmp";
    // The clock is read here and passed on, so the name made by `create_in` depends on its
    // arguments, the process id and the names already taken.
    return create_in(base, label, plumbing::now_epoch_ms());
}

TempWorkspace TempWorkspace::create_in(const fs::path& base, std::string_view label, std::uint64_t millis) {
    std::error_code ec;
    // An error is not looked at here: if the base is still missing, the `mkdir` below fails and
    // leads to the unavailable name.
    fs::create_directories(base, ec);
    // Label "ft01", process 4321 and time 1700000000000 give
    // "dovozad-udiza-ft01-4321-1700000000000".
    const std::string stem = fmt::format("dovozad-udiza-{}-{}-{}", label, ::getpid(), millis);
    TempWorkspace workspace;
    workspace.path_ = base / stem;
    for (int attempt = 0; attempt < kWorkspaceNameAttempts; ++attempt) {
        // The first try uses the bare stem, the next ones add "-1", "-2" and so on up to "-999".
        const fs::path candidate = attempt == 0 ? base / stem : base / fmt::format("{}-{}", stem, attempt);
        // mkdir refuses an existing name, link or not, so the folder is surely ours.
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            workspace.path_ = candidate;
            return workspace;
        }
        // Only a name already taken is a reason to try another one. A missing base or a lack of
        // permission would fail in the same way for each counter.
        if (errno != EEXIST) break;
    }
    // No folder of our own: point at a name that does not exist, so every file operation
    // fails and the scenario reports it through its checks.
    workspace.path_ = base / (stem + "-unavailable");
    return workspace;
}

void TempWorkspace::write_file(std::string_view relative, std::string_view content) const {
    // Without this test `create_directories` below would create the "-unavailable" folder, and a
    // scenario without a workspace of its own would run in it.
    if (!fs::is_directory(path_)) return;
    const fs::path target = path_ / fs::path(std::string(relative));
    std::error_code ec;
    // Makes folders such as "src" on the way, because opening a file for writing does not create
    // them.
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string TempWorkspace::read_file(std::string_view relative) const {
    std::ifstream in(path_ / fs::path(std::string(relative)), std::ios::binary);
    // A missing file and an empty one both read as empty text, so a check has to compare with
    // content that is not empty.
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void TempWorkspace::remove() const {
    // Errors are collected and dropped: a folder that cannot be deleted does not change the
    // scenario's result, and one that is already gone is no error.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// ---------------------------------------------------------------- configuration

types::AgentConfig test_config() {
    // The reader passed in is empty instead of the process environment, so the user's variables
    // are not handed to the defaults.
    auto config = types::AgentConfig::make_default(plumbing::env::Reader{});
    config.provider = "scripted";
    config.model = "flight-test-model";
    config.fallback_model = "flight-test-fallback";
    config.system_prompt = "You are a concise coding agent under harness test.";
    // A loopback address with port 0, where no server can listen; the replies come from the
    // script.
    config.base_url = "http://127.0.0.1:0";
    config.api_key.reset();
    config.request_timeout_ms = 5000;
    config.max_output_tokens = 2048;
    config.max_history_messages = 20;
    // Leaves room for FT-02, the longest script, with its four requests.
    config.max_rounds = 8;
    config.context_window_tokens = 32000;
    return config;
}

// ---------------------------------------------------------------- scenarios

FlightScenarioResult run_cancellation_scenario(const EngineServicesFactory& services) {
    const auto started = Clock::now();
    const auto workspace = TempWorkspace::create("ft05");
    FlightScenarioResult result = cancellation_result_header();
    {
        // The script has a single entry, a stall, and no answer after it, so the turn is expected
        // to end through the cancellation.
        auto provider = std::make_shared<ScriptedProvider>(std::vector<ScriptedReply>{ScriptedReply{ScriptedReply::Stall{}}});
        std::shared_ptr<core::AgentEngine> engine =
            core::AgentEngine::create(workspace.path().string(), test_config(), provider, services());
        types::CancellationToken token;
        // The lock and the list live in one shared object that the listener also holds, so an
        // event that arrives late, or from another thread, still finds both of them alive.
        auto events = std::make_shared<std::pair<std::mutex, std::vector<types::ProgressEvent>>>();
        auto listener = types::make_progress_listener([events](types::ProgressEvent event) {
            std::lock_guard lock(events->first);
            events->second.push_back(std::move(event));
        });

        // The turn is a task of its own; the promise carries its end, normal or not, back here.
        auto done = std::make_shared<std::promise<std::optional<core::TurnOutput>>>();
        // The future is taken before the task is posted. If the task finishes first, the value
        // waits in the shared state until `get` is called. The promise itself cannot be copied,
        // but the shared pointer to it can, which keeps the task copyable.
        auto finished = done->get_future();
        // The task must be `mutable` because it empties its own captured engine pointer. The token
        // is captured as well, and the turn's request gets it from there.
        plumbing::post_task([shared = engine, token, listener, done]() mutable {
            // The task lets go of the engine before it reports, so the scenario holds the last
            // reference and the engine is gone before its workspace is removed.
            auto turn_engine = std::exchange(shared, nullptr);
            std::optional<core::TurnOutput> out;
            // An exception must not leave the task, or the promise would never get its value. An
            // empty result stands for an abnormal end instead.
            try {
                core::TurnRequest request;
                request.input = "Wait until I cancel the turn.";
                request.cancel = token;
                request.progress = listener;
                out = turn_engine->run_turn(std::move(request));
            } catch (...) {
                out.reset();
            }
            turn_engine.reset();
            done->set_value(std::move(out));
        });
        // Waiting for the first request makes the cancellation meet a request in flight and not a
        // turn that has yet to start. The answer of the wait is not used: after 2000 ms the token
        // is cancelled either way.
        provider->wait_for_requests(1, kFirstRequestWait);
        token.cancel();
        // Blocks until the task has reported, with no time limit of its own, so the scenario ends
        // only when the turn does.
        const std::optional<core::TurnOutput> out = finished.get();

        std::vector<types::ProgressEvent> recorded;
        {
            // The list is copied under the lock, and the counting below then works on the copy
            // without holding it.
            std::lock_guard lock(events->first);
            recorded = events->second;
        }
        if (!out) {
            // An abnormal end of the turn is a failed scenario, not a crash of the program.
            result.error = std::string(kFlightPanicMessage);
            result.checks = {check("turn outcome is cancelled", false, std::string(kFlightPanicMessage))};
            result.toolCalls = 0;
        } else {
            std::size_t completed = 0;
            std::size_t cancelled = 0;
            for (const auto& e : recorded) {
                if (e.status == types::ProgressStatus::Completed) ++completed;
                // Status and phase must both say cancelled. Exactly one such event is wanted: none
                // would leave a client waiting for the end, and two would announce it twice.
                if (e.status == types::ProgressStatus::Cancelled && e.phase == types::ProgressPhase::Cancelled)
                    ++cancelled;
            }
            // The answer is put in lower case before the search, so its capital letters do not
            // matter. The third check shows the number of all recorded events, not of the
            // completed ones.
            result.checks = {
                check("turn outcome is cancelled", out->outcome == ExecutionOutcome::Cancelled,
                      std::string(outcome_name(out->outcome))),
                check("response explains user cancellation",
                      contains(plumbing::ascii_lower(out->response), "cancelled by user"), out->response),
                check("no completed progress event was emitted", completed == 0,
                      fmt::format("events={}", recorded.size())),
                check("single terminal cancelled progress event was emitted", cancelled == 1,
                      fmt::format("cancelledEvents={}", cancelled)),
            };
            result.toolCalls = out->tool_results.size();
        }
        result.durationMs = elapsed_ms(started);
        result.providerRequests = provider->request_count();
        // The task has already dropped its reference, so this releases the last one held by the
        // scenario, ahead of the removal of the folder.
        engine.reset();
    }
    workspace.remove();
    // A recorded error alone fails the scenario. No test for an empty list is needed, because both
    // branches above fill in checks.
    result.passed = !result.error;
    for (const auto& c : result.checks) result.passed = result.passed && c.passed;
    return result;
}

FlightSummary summarize_scenarios(const std::vector<FlightScenarioResult>& scenarios, std::uint64_t duration_ms) {
    FlightSummary summary;
    // The total is the fixed count, so a scenario without a result counts as failed. Three results
    // that all passed give total 5, passed 3, failed 2 and a rate of 0.6.
    summary.total = kScenarioCount;
    for (const auto& s : scenarios) {
        if (s.passed) ++summary.passed;
    }
    // The numbers are unsigned: with more passes than the total, a plain subtraction would wrap
    // around to a huge value.
    summary.failed = summary.total > summary.passed ? summary.total - summary.passed : 0;
    summary.passRate = static_cast<double>(summary.passed) / static_cast<double>(kScenarioCount);
    summary.durationMs = duration_ms;
    return summary;
}

FlightSuiteReport run_flight_suite(const EngineServicesFactory& services) {
    FlightSuiteReport report;
    report.suite = std::string(kFlightSuiteId);
    // The start and end stamps come from the wall clock, but the duration is taken from the steady
    // clock, so a change of the system time during the run does not distort it.
    report.startedAt = plumbing::now_epoch_ms();
    const auto started = Clock::now();
    // All four descriptions are built before the first one runs, and they run one after another in
    // this order, which is also their order in the report.
    for (const auto& scenario : {ft01(), ft02(), ft03(), ft04()}) {
        report.scenarios.push_back(run_scripted_scenario(scenario, services));
    }
    report.scenarios.push_back(run_cancellation_scenario(services));
    report.completedAt = plumbing::now_epoch_ms();
    report.summary = summarize_scenarios(report.scenarios, elapsed_ms(started));
    return report;
}

// ---------------------------------------------------------------- text report

std::string format_flight_test_report(const FlightSuiteReport& report) {
    const auto& s = report.summary;
    // A rate that is not a finite number is shown as 0 percent. A rate of 0.8 is shown as 80%.
    const double percent = std::isfinite(s.passRate) ? std::round(s.passRate * 100.0) : 0.0;
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Agent Flight Test ({}) - {}/{} passed ({:.0f}%) in {}ms", report.suite, s.passed,
                                s.total, percent, s.durationMs));
    for (const auto& scenario : report.scenarios) {
        lines.push_back(fmt::format("[{}] {} {} ({}ms, requests={}, tools={})", scenario.passed ? "PASS" : "FAIL",
                                    scenario.id, scenario.title, scenario.durationMs, scenario.providerRequests,
                                    scenario.toolCalls));
        for (const auto& c : scenario.checks) {
            // Passed checks are left out, so a suite that passed in full prints six lines: the
            // headline and one for each scenario.
            if (c.passed) continue;
            lines.push_back(fmt::format("  - FAIL {}: {}", c.name, c.detail ? *c.detail : "check failed"));
        }
    }
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Line feeds go between the lines and not after the last one; `flight_mode_output` adds
        // the final one.
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

} // namespace dz::ui::flight_runner
