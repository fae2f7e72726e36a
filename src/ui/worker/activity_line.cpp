#include "ui/worker/activity_line.hpp"

#include "plumbing/json/writer.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/utf8.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

using domain::types::ProgressEvent;
using domain::types::ProgressPhase;
using domain::types::ProgressStatus;
using nlohmann::json;

namespace {

std::string_view walkthrough_phase(ProgressPhase phase) {
    switch (phase) {
    case ProgressPhase::Tool: return "writing";
    case ProgressPhase::Deferred: return "planning";
    default: return domain::types::progress_phase_name(phase);
    }
}

std::string_view walkthrough_status(ProgressStatus status) {
    if (status == ProgressStatus::Deferred) return "completed";
    return domain::types::progress_status_name(status);
}

std::string redacted(std::string_view text) {
    return plumbing::DeterministicSecretRedactor::redact(text);
}

// A string as the line writer leaves it: invalid UTF-8 replaced, the rest as is.
void valid_string(plumbing::json::Writer& w, std::string_view s) {
    if (plumbing::utf8::is_valid(s)) {
        w.string(s);
    } else {
        w.string(plumbing::utf8::decode_lossy(s));
    }
}

// The activity object with `run` when given; keys in byte order, as a value tree writes them.
void write_activity(plumbing::json::Writer& w, const WalkthroughActivity& a, std::string_view run) {
    w.begin_object();
    w.key("activityId");
    valid_string(w, a.activity_id);
    w.key("detail");
    valid_string(w, a.detail);
    w.key("elapsedMs");
    w.f64(a.elapsed_ms);
    w.key("message");
    valid_string(w, a.message);
    w.key("metadata");
    w.begin_object();
    w.key("files");
    w.begin_array();
    for (const auto& file : a.files) valid_string(w, file);
    w.end_array();
    w.key("itemType");
    valid_string(w, a.item_type);
    if (a.lines_added) {
        w.key("linesAdded");
        w.u64(*a.lines_added);
    }
    if (a.lines_removed) {
        w.key("linesRemoved");
        w.u64(*a.lines_removed);
    }
    w.key("operation");
    w.string("execute");
    w.key("scope");
    w.string(a.scope);
    w.key("source");
    valid_string(w, a.source);
    w.end_object();
    w.key("phase");
    w.string(a.phase);
    if (a.preview) {
        w.key("preview");
        w.begin_object();
        w.key("kind");
        valid_string(w, a.preview->kind);
        w.key("limited");
        w.boolean(a.preview->limited);
        w.key("text");
        valid_string(w, a.preview->text);
        w.end_object();
    }
    w.key("run");
    w.string(run);
    w.key("sequence");
    w.u64(a.sequence);
    w.key("startedSequence");
    w.u64(a.started_sequence);
    w.key("status");
    w.string(a.status);
    w.key("timestamp");
    w.f64(a.timestamp);
    w.end_object();
}

std::string valid_copy(std::string_view s) {
    return plumbing::utf8::is_valid(s) ? std::string(s) : plumbing::utf8::decode_lossy(s);
}

} // namespace

WalkthroughActivity walkthrough_activity(const ProgressEvent& event,
                                         std::optional<std::uint64_t> started_sequence) {
    WalkthroughActivity a;
    a.activity_id = event.activity_id;
    a.sequence = event.sequence == 0 ? 1 : event.sequence;
    a.started_sequence = started_sequence.value_or(a.sequence);
    a.phase = walkthrough_phase(event.phase);
    a.status = walkthrough_status(event.status);
    a.message = redacted(event.message);
    if (event.detail) a.detail = redacted(*event.detail);
    a.timestamp = static_cast<double>(event.timestamp);
    a.elapsed_ms = static_cast<double>(event.elapsed_ms.value_or(0));
    const auto& meta = event.metadata;
    a.scope = meta && meta->scope == "turn" ? "turn" : "activity";
    a.source = meta && meta->source ? *meta->source : std::string("engine");
    a.item_type = meta && meta->item_type ? *meta->item_type : std::string("tool");
    if (meta && meta->files) a.files = *meta->files;
    if (meta) {
        a.lines_added = meta->lines_added;
        a.lines_removed = meta->lines_removed;
    }
    if (meta && meta->preview_kind && meta->preview_text) {
        a.preview = WalkthroughActivity::Preview{*meta->preview_kind, redacted(*meta->preview_text),
                                                 meta->preview_limited.value_or(false)};
    }
    return a;
}

json walkthrough_activity_json(const WalkthroughActivity& a) {
    json metadata{{"scope", a.scope},
                  {"source", a.source},
                  {"itemType", a.item_type},
                  {"operation", "execute"},
                  {"files", a.files}};
    if (a.lines_added) metadata["linesAdded"] = *a.lines_added;
    if (a.lines_removed) metadata["linesRemoved"] = *a.lines_removed;

    json activity{{"activityId", a.activity_id},
                  {"sequence", a.sequence},
                  {"startedSequence", a.started_sequence},
                  {"phase", a.phase},
                  {"status", a.status},
                  {"message", a.message},
                  {"detail", a.detail},
                  {"timestamp", a.timestamp},
                  {"elapsedMs", a.elapsed_ms},
                  {"metadata", std::move(metadata)}};
    if (a.preview) {
        activity["preview"] = json{
            {"kind", a.preview->kind}, {"text", a.preview->text}, {"limited", a.preview->limited}};
    }
    return activity;
}

ActivityLineParts::ActivityLineParts(std::string_view workspace, std::string_view session,
                                     std::string_view run_id)
    : run_id_(valid_copy(run_id)) {
    // Everything after `seq` is the same for every line of the run: the frame's later keys.
    plumbing::json::Writer w;
    w.begin_object();
    w.key("session");
    valid_string(w, session);
    w.key("type");
    w.string("activity");
    w.key("v");
    w.i64(kProtocolVersion);
    w.key("workspace");
    valid_string(w, workspace);
    w.end_object();
    tail_ = w.take();
    tail_.front() = ',';
    tail_.push_back('\n');
}

std::string ActivityLineParts::head(const WalkthroughActivity& a) const {
    plumbing::json::Writer w;
    w.begin_object();
    w.key("kind");
    w.string("event");
    w.key("payload");
    write_activity(w, a, run_id_);
    w.key("run");
    w.string(run_id_);
    w.key("runtime");
    w.string(kWorkerRuntime);
    w.key("seq");
    return w.take();
}

} // namespace dz::ui::worker
