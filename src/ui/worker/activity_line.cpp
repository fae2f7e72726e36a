/*
 * Maps a progress event to plain values and renders them either as a JSON tree or as text written
 * piece by piece. walkthrough_activity does the mapping and the redaction, and its result feeds
 * walkthrough_activity_json or ActivityLineParts::head. A caller completes a line by appending the
 * seq value and tail() to what head returns. A field that is added or renamed has to change in
 * both renderings, and at its sorted place in the written one.
 */
#include "ui/worker/activity_line.hpp"

#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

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

// Two phases are shown under other words and the rest keep their own names. The activity stores
// the result as a view, so the text must outlive it.
std::string_view walkthrough_phase(ProgressPhase phase) {
    switch (phase) {
    case ProgressPhase::Tool: return "writing";
    case ProgressPhase::Deferred: return "planning";
    default: return domain::types::progress_phase_name(phase);
    }
}

std::string_view walkthrough_status(ProgressStatus status) {
    // A deferred step is therefore shown with the phase planning and the status completed.
    if (status == ProgressStatus::Deferred) return "completed";
    return domain::types::progress_status_name(status);
}

std::string redacted(std::string_view text) {
    return plumbing::DeterministicSecretRedactor::redact(text);
}

// Appends a string as the line writer leaves it: invalid UTF-8 replaced, the rest as is.
// Most strings are printable ASCII without quotes or backslashes, which go out unchanged.
void append_valid_string(std::string& out, std::string_view s) {
    // Counts the leading bytes that need no escaping; the scan stops at the first control byte,
    // quote, backslash or non-ASCII byte.
    std::size_t plain = 0;
    while (plain < s.size()) {
        const auto c = static_cast<unsigned char>(s[plain]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++plain;
    }
    // Also true for an empty string, which is written as a pair of quotes.
    if (plain == s.size()) {
        out.push_back('"');
        out.append(s);
        out.push_back('"');
    } else if (plumbing::utf8::is_valid(s.substr(plain))) {
        plumbing::json::append_quoted(out, s);
    } else {
        plumbing::json::append_quoted(out, plumbing::utf8::decode_lossy(s));
    }
}

void append_u64(std::string& out, std::uint64_t n) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so the conversion always fits
    // and its error code need not be checked.
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
}

// A number as the line writer writes it (null when not finite).
void append_number(std::string& out, double d) {
    // JSON has no form for infinity or NaN.
    if (std::isfinite(d)) {
        out += plumbing::json::format_double(d);
    } else {
        out += "null";
    }
}

// The activity object with `run` (given quoted); keys in byte order, as a value tree writes
// them. The keys and punctuation are written as fixed text.
void write_activity(std::string& out, const WalkthroughActivity& a, std::string_view quoted_run) {
    out += R"({"activityId":)";
    append_valid_string(out, a.activity_id);
    out += R"(,"detail":)";
    append_valid_string(out, a.detail);
    out += R"(,"elapsedMs":)";
    append_number(out, a.elapsed_ms);
    out += R"(,"message":)";
    append_valid_string(out, a.message);
    out += R"(,"metadata":{)";
    // This key sorts before "files", so it brings its comma after it, while the later optional
    // keys bring theirs in front. With 3 steps the object starts {"completedSteps":3,"files":[ and
    // without them {"files":[.
    if (a.completed_steps) {
        out += R"("completedSteps":)";
        append_u64(out, *a.completed_steps);
        out.push_back(',');
    }
    out += R"("files":[)";
    for (std::size_t i = 0; i < a.files.size(); ++i) {
        if (i > 0) out.push_back(',');
        append_valid_string(out, a.files[i]);
    }
    out += R"(],"itemType":)";
    append_valid_string(out, a.item_type);
    if (a.lines_added) {
        out += R"(,"linesAdded":)";
        append_u64(out, *a.lines_added);
    }
    if (a.lines_removed) {
        out += R"(,"linesRemoved":)";
        append_u64(out, *a.lines_removed);
    }
    out += R"(,"operation":"execute","scope":)";
    // Scope, phase and status come from fixed names in walkthrough_activity, so they skip the
    // UTF-8 check that free text gets.
    plumbing::json::append_quoted(out, a.scope);
    out += R"(,"source":)";
    append_valid_string(out, a.source);
    if (a.total_steps) {
        out += R"(,"totalSteps":)";
        append_u64(out, *a.total_steps);
    }
    out += R"(},"phase":)";
    plumbing::json::append_quoted(out, a.phase);
    if (a.preview) {
        out += R"(,"preview":{"kind":)";
        append_valid_string(out, a.preview->kind);
        // The flag is part of the fixed text because "limited" sorts between "kind" and "text".
        out += a.preview->limited ? R"(,"limited":true,"text":)" : R"(,"limited":false,"text":)";
        append_valid_string(out, a.preview->text);
        out.push_back('}');
    }
    out += R"(,"run":)";
    // Already a JSON string, so quoting it here would escape its quotes.
    out += quoted_run;
    out += R"(,"sequence":)";
    append_u64(out, a.sequence);
    out += R"(,"startedSequence":)";
    append_u64(out, a.started_sequence);
    out += R"(,"status":)";
    plumbing::json::append_quoted(out, a.status);
    out += R"(,"timestamp":)";
    append_number(out, a.timestamp);
    out.push_back('}');
}

// A string written through the general writer, invalid UTF-8 replaced.
void valid_string(plumbing::json::Writer& w, std::string_view s) {
    if (plumbing::utf8::is_valid(s)) {
        w.string(s);
    } else {
        w.string(plumbing::utf8::decode_lossy(s));
    }
}

} // namespace

WalkthroughActivity walkthrough_activity(const ProgressEvent& event,
                                         std::optional<std::uint64_t> started_sequence) {
    WalkthroughActivity a;
    a.activity_id = event.activity_id;
    // Sequences start at 1: an event numbered 0 becomes 1, and with no started sequence given,
    // both fields are 1.
    a.sequence = event.sequence == 0 ? 1 : event.sequence;
    a.started_sequence = started_sequence.value_or(a.sequence);
    a.phase = walkthrough_phase(event.phase);
    a.status = walkthrough_status(event.status);
    a.message = redacted(event.message);
    // Without a detail the field stays empty and is still written, as an empty string.
    if (event.detail) a.detail = redacted(*event.detail);
    a.timestamp = static_cast<double>(event.timestamp);
    // A missing elapsed time is shown as zero.
    a.elapsed_ms = static_cast<double>(event.elapsed_ms.value_or(0));
    const auto& meta = event.metadata;
    // Scopes other than "turn" are reported as "activity", apart from the snapshot scope handled
    // next.
    a.scope = meta && meta->scope == "turn" ? "turn" : "activity";
    if (meta && meta->scope == domain::types::kSnapshotProgressScope) {
        a.scope = domain::types::kSnapshotProgressScope;
        // Step counts are copied for this scope only; those on other events are dropped.
        a.completed_steps = meta->completed_steps;
        a.total_steps = meta->total_steps;
    }
    a.source = meta && meta->source ? *meta->source : std::string("engine");
    a.item_type = meta && meta->item_type ? *meta->item_type : std::string("tool");
    if (meta && meta->files) a.files = *meta->files;
    if (meta) {
        a.lines_added = meta->lines_added;
        a.lines_removed = meta->lines_removed;
    }
    // A preview needs both its kind and its text; one without the other gives no preview.
    if (meta && meta->preview_kind && meta->preview_text) {
        a.preview = WalkthroughActivity::Preview{*meta->preview_kind, redacted(*meta->preview_text),
                                                 meta->preview_limited.value_or(false)};
    }
    return a;
}

json walkthrough_activity_json(const WalkthroughActivity& a) {
    // The order of insertion is free here, since nlohmann's default object sorts its keys.
    json metadata{{"scope", a.scope},
                  {"source", a.source},
                  {"itemType", a.item_type},
                  {"operation", "execute"},
                  {"files", a.files}};
    // An absent count leaves its key out; it is not written as null.
    if (a.lines_added) metadata["linesAdded"] = *a.lines_added;
    if (a.lines_removed) metadata["linesRemoved"] = *a.lines_removed;
    if (a.completed_steps) metadata["completedSteps"] = *a.completed_steps;
    if (a.total_steps) metadata["totalSteps"] = *a.total_steps;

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
                                     std::string_view run_id) {
    // The run id is kept as a JSON string, as it goes into every line twice.
    append_valid_string(run_id_, run_id);
    // Everything after `seq` is the same for every line of the run: the frame's later keys.
    plumbing::json::Writer w;
    // Built as a complete object first, so that the writer does the quoting and the separators.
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
    // The opening brace becomes a comma, which turns {"session":"s",...} into ,"session":"s",...}
    // and lets it follow the seq value. The closing brace that remains ends the whole frame.
    tail_.front() = ',';
    tail_.push_back('\n');
}

std::string ActivityLineParts::head(const WalkthroughActivity& a) const {
    // Room for the whole line, `seq` and the tail included, so that it is built in one
    // allocation: the fixed text, the strings (a few escapes grow them) and the numbers.
    std::size_t room = 512 + 2 * run_id_.size() + tail_.size() + a.activity_id.size() +
                       a.detail.size() + a.message.size() + a.item_type.size() + a.source.size();
    // The three extra bytes are the two quotes and the comma around each name.
    for (const auto& file : a.files) room += file.size() + 3;
    if (a.preview) room += a.preview->kind.size() + a.preview->text.size();
    std::string line;
    // The extra eighth is for escapes. An estimate that is too small costs another allocation, not
    // a wrong line.
    line.reserve(room + room / 8);
    line += R"({"kind":"event","payload":)";
    write_activity(line, a, run_id_);
    // The payload has its own "run"; this one belongs to the frame, whose keys are sorted as well.
    line += R"(,"run":)";
    line += run_id_;
    line += R"(,"runtime":)";
    plumbing::json::append_quoted(line, kWorkerRuntime);
    line += R"(,"seq":)";
    // The line is deliberately left open after "seq": and is not valid JSON until the number and
    // the tail follow.
    return line;
}

} // namespace dz::ui::worker
