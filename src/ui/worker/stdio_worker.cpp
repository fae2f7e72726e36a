#include "ui/worker/stdio_worker.hpp"

#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>

#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/utf8.hpp"
#include "ui/error_codes.hpp"
#include "ui/worker/bounded_line_reader.hpp"
#include "ui/worker/control_methods.hpp"
#include "ui/worker/numeric_request_id.hpp"
#include "ui/worker/project_methods.hpp"
#include "ui/worker/worker_frames.hpp"
#include "ui/worker/worker_methods.hpp"

namespace dz::ui::worker {

namespace {

constexpr std::string_view kInvalidUtf8Text = "Request contains invalid UTF-8";

// A line that is JSON but holds invalid UTF-8 in a string is still a request: it is answered
// with its id when the id itself came through whole. False when there is no such id.
bool answer_invalid_utf8_request(std::string_view line, WorkerHandles& handles) {
    namespace pj = plumbing::json;
    auto frame = pj::parse_value(plumbing::utf8::trim(plumbing::utf8::decode_lossy(line)));
    if (!frame || !frame->is_object()) return false;
    const nlohmann::json* id = pj::member(*frame, "id");
    std::string id_text;
    if (id != nullptr && id->is_number()) {
        id_text = numeric_request_id_text(*id);
    } else if (id != nullptr && id->is_string() &&
               id->get_ref<const std::string&>().find(plumbing::utf8::kReplacementUtf8) == std::string::npos) {
        id_text = id->get<std::string>();
    } else {
        return false;
    }
    emit_jsonl_line(*handles.out, response_error(id_text, error_codes::kInvalidUtf8, kInvalidUtf8Text));
    return true;
}

// The end of the JSON string whose opening quote is at `open` (the index of its closing
// quote), or npos when the text ends first.
std::size_t end_of_string(std::string_view text, std::size_t open) {
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '"') {
            return i;
        }
    }
    return std::string_view::npos;
}

// The `id` of the outer object of a line the reader refused (nested too deep, cut at the
// frame cap, a lone surrogate elsewhere in it), when it can still be read: a string or a
// number that reads whole on its own. None when the line names no id, or two.
std::optional<std::string> id_of_refused_line(std::string_view text) {
    namespace pj = plumbing::json;
    std::optional<std::string> found;
    bool unreadable = false;
    int depth = 0;
    bool expect_key = false;
    auto skip_space = [&](std::size_t& i) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    };
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c != '"') {
            if (c == '{' || c == '[') {
                ++depth;
                expect_key = c == '{' && depth == 1;
            } else if (c == '}' || c == ']') {
                --depth;
            } else if (c == ',' && depth == 1) {
                expect_key = true;
            }
            ++i;
            continue;
        }
        const std::size_t close = end_of_string(text, i);
        if (close == std::string_view::npos) break;
        const bool key = depth == 1 && expect_key;
        const std::string_view name = text.substr(i + 1, close - i - 1);
        i = close + 1;
        if (!key) continue;
        expect_key = false;
        skip_space(i);
        if (i >= text.size() || text[i] != ':' || name != "id") continue;
        ++i;
        skip_space(i);
        std::size_t end = i;
        if (end < text.size() && text[end] == '"') {
            end = end_of_string(text, end);
            if (end == std::string_view::npos) break;
            ++end;
        } else {
            while (end < text.size() && std::string_view("+-.0123456789eE").find(text[end]) != std::string_view::npos) ++end;
        }
        if (end == i) continue;
        // A second id, or one that does not read whole, leaves the line without an id.
        if (found) unreadable = true;
        const std::string_view value = text.substr(i, end - i);
        std::optional<nlohmann::json> parsed;
        if (plumbing::utf8::is_valid(value)) {
            if (auto read = pj::parse_value(value)) parsed = std::move(*read);
        }
        if (parsed && parsed->is_string()) {
            found = parsed->get<std::string>();
        } else if (parsed && parsed->is_number()) {
            found = numeric_request_id_text(*parsed);
        } else {
            unreadable = true;
        }
        i = end;
    }
    if (unreadable) return std::nullopt;
    return found;
}

void end_worker(WorkerHandles& handles) {
    handles.project_runner->set_state_listener({});
    stop_worker_work(handles);
}

} // namespace

std::optional<MethodAdmission> admit_worker_request(const WorkerMethod& row, const WorkerRequest& request,
                                                    WorkerHandles& handles) {
    MethodAdmission admitted;
    admitted.effect = row.effect;
    // The lane first, then the gate: a refusal by the gate gives the permit back.
    if (row.lane) {
        auto permit = handles.lanes->try_acquire(*row.lane);
        if (!permit) {
            emit_lane_rejection(*handles.out, request.id, permit.error());
            return std::nullopt;
        }
        admitted.lane.emplace(std::move(*permit));
    }
    bool refused = false;
    switch (row.gate) {
    case TurnGateUse::None: break;
    case TurnGateUse::Holds:
        // The place is taken here, on the loop, so that work under the gate starts in the
        // order it arrived; a handler that refuses drops it and leaves the line.
        admitted.turn_place = std::make_shared<TurnGate::Place>(TurnGate::take_place(handles.turn_gate));
        break;
    case TurnGateUse::HoldsWhenFree:
        if (handles.pending_turns->load() == 0) admitted.turn_gate = TurnGate::try_acquire_shared(handles.turn_gate);
        refused = !admitted.turn_gate;
        break;
    case TurnGateUse::RefusedDuringTurn: refused = is_turn_active(handles.turn_gate, handles.pending_turns); break;
    }
    if (refused) {
        emit_jsonl_line(*handles.out, response_error(request.id, error_codes::kTurnInProgress, row.turn_refusal));
        return std::nullopt;
    }
    return admitted;
}

bool dispatch_worker_request(WorkerRequest request, WorkerHandles& handles) {
    const WorkerMethod* row = find_worker_method(request.method);
    if (row == nullptr) {
        emit_unknown_method(*handles.out, request);
        return false;
    }
    auto admitted = admit_worker_request(*row, request, handles);
    if (!admitted) return false;
    row->handler(request, handles, std::move(*admitted));
    return row->ends_worker;
}

void run_worker_loop(WorkerHandles& handles, int input_fd) {
    install_project_state_push_listener(*handles.project_runner, handles.out, handles.events,
                                        handles.own_workspace, handles.own_session);
    emit_jsonl_line(*handles.out, ready_line(plumbing::now_epoch_ms()));

    BoundedLineReader reader(input_fd);
    for (;;) {
        LineRead read = reader.read_line();
        if (read.kind == LineRead::Kind::EndOfInput) break;
        if (read.kind == LineRead::Kind::DataError && !read.refused_line.empty()) {
            if (answer_invalid_utf8_request(read.refused_line, handles)) continue;
            if (auto id = id_of_refused_line(read.refused_line)) {
                emit_jsonl_line(*handles.out, response_error(*id, error_codes::kStdinReadError, read.text));
                continue;
            }
        }
        if (read.kind == LineRead::Kind::DataError || read.kind == LineRead::Kind::ReadError) {
            emit_jsonl_line(*handles.out, input_error_line(error_codes::kStdinReadError, read.text));
            if (read.kind == LineRead::Kind::ReadError) break;
            continue;
        }
        handles.tasks.prune_finished();
        const std::string_view text = plumbing::utf8::trim(read.text);
        if (text.empty()) continue;
        auto frame = plumbing::json::parse_value(text);
        if (!frame) {
            // A client waits for the answer to its id: it gets one when the id can be read.
            if (auto id = id_of_refused_line(text)) {
                emit_jsonl_line(*handles.out, response_error(*id, error_codes::kInvalidJson, frame.error().what()));
            } else {
                emit_jsonl_line(*handles.out, input_error_line(error_codes::kInvalidJson, frame.error().what()));
            }
            continue;
        }
        auto request = build_worker_request(std::move(*frame), handles.own_workspace, handles.own_session);
        // hello is answered before the snapshot store is opened; every other request finds it
        // open, so a restore a crash interrupted is finished before anything reads the
        // workspace. (Opening is done once; later calls return at once.)
        const bool greeting = request.method == "hello";
        if (!greeting) handles.engine->open_workspace_store();
        if (dispatch_worker_request(std::move(request), handles)) break;
        if (greeting) handles.engine->open_workspace_store();
    }
    end_worker(handles);
}

void run_stdio_worker(std::shared_ptr<core::AgentEngine> engine, core::ProjectRunnerHandle runner) {
    auto state = WorkerSharedState::from_engine_config(engine->config_snapshot());
    auto handles = make_worker_handles(std::move(engine), std::move(runner), WorkerStdout::standard_output(),
                                       std::move(state));
    run_worker_loop(handles, STDIN_FILENO);
}

} // namespace dz::ui::worker
