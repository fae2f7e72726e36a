/*
 * Turns a JSON activity record into a bounded value and derives the texts a row shows from it.
 * parse() rejects a record whose identity or core texts are unusable, and drops or defaults
 * anything else that is invalid; retainedValue() writes the same keys back, so the two must change
 * together. The display methods hold no state of their own: they mostly branch on isActive() and
 * kind(), and the order of their tests decides which text wins when several apply. Whether the run
 * is live, connected or paused is not stored and comes in as arguments.
 */
#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"

#include <array>
#include <cmath>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

// Both limits are inclusive and compared with outputIdleMs: at 7000 ms the caption already says
// "Quiet 7s" while the detail line stays unchanged until 10000.
constexpr std::int64_t kQuietCaptionMs = 5000;
constexpr std::int64_t kQuietDetailMs = 10000;

constexpr std::array<std::string_view, 6> kPreviewKinds = {
    "draft", "code", "diff", "command", "output", "message",
};

// A missing member ends up the same as an empty one, so callers can't tell them apart; longer text
// is cut to `bytes`, ellipsis included.
std::string boundedMember(const Json& object, std::string_view key, std::size_t bytes) {
    const auto* text = jsonText(object, key);
    return text ? WalkthroughActivity::boundedText(*text, bytes) : std::string();
}

// A value below the minimum counts as absent instead of being raised to it, so a negative line
// count disappears and never shows as 0.
std::optional<std::int64_t> integerAtLeast(const Json& object, std::string_view key,
                                           std::int64_t minimum) {
    const auto value = jsonInteger(object, key);
    if (!value || *value < minimum) return std::nullopt;
    return value;
}

std::optional<double> nonNegativeNumber(const Json& object, std::string_view key) {
    // The finite test is needed beside the sign test: NaN < 0 is false and infinity is positive,
    // so both would pass the sign test alone.
    const auto value = jsonNumber(object, key);
    if (!value || !std::isfinite(*value) || *value < 0) return std::nullopt;
    return value;
}

std::optional<WalkthroughActivity::Preview> parsePreview(const Json* value) {
    if (jsonObject(value) == nullptr) return std::nullopt;
    const auto* kind = jsonText(*value, "kind");
    if (kind == nullptr || std::ranges::find(kPreviewKinds, *kind) == kPreviewKinds.end())
        return std::nullopt;
    const auto* text = jsonText(*value, "text");
    // The limit depends on the kind: 3000 bytes of text are kept for a "diff" but make the whole
    // preview absent for "output".
    const auto limit = *kind == "diff" ? WalkthroughActivity::kMaxDiffPreviewBytes
                                       : WalkthroughActivity::kMaxPreviewBytes;
    // A preview is never cut: an excerpt of a diff or of code would mislead.
    if (text == nullptr || text->size() > limit) return std::nullopt;
    return WalkthroughActivity::Preview{*kind, *text, jsonBool(*value, "limited").value_or(false)};
}

std::vector<std::string> safeFiles(const Json* value) {
    std::vector<std::string> files;
    const auto list = jsonTextList(value);
    if (!list) return files;
    for (const auto& path : *list) {
        // The cap counts accepted paths, so a rejected one takes no slot: "/a", "b", "c", "d", "e"
        // gives "b", "c", "d". Order and duplicates are kept.
        if (files.size() == WalkthroughActivity::kMaxFiles) break;
        if (WalkthroughActivity::safeRelativePath(path)) files.push_back(path);
    }
    return files;
}

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty string is found at every position and
// the loop would not end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}


} // namespace

std::string WalkthroughActivity::boundedText(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return std::string(text);
    // Room for the ellipsis is taken out of the limit: with 80 bytes allowed, a 100-byte text
    // keeps at most 77 and gains 3. A limit smaller than the ellipsis gives an empty string.
    const auto keep = bytes >= kEllipsis.size() ? bytes - kEllipsis.size() : 0;
    std::string out(prefixAtScalarBoundary(text, keep));
    if (bytes >= kEllipsis.size()) out += kEllipsis;
    return out;
}

bool WalkthroughActivity::safeRelativePath(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes) return false;
    if (path.front() == '/') return false;
    if (path.find("://") != std::string_view::npos || path.find('\\') != std::string_view::npos)
        return false;
    // Checks the path part by part. "a//b", "a/" and "a/../b" fail, because an empty part counts
    // wherever it stands, the end included; a "." part passes.
    for (std::size_t start = 0;;) {
        const auto slash = path.find('/', start);
        const auto part =
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (part.empty() || part == "..") return false;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    // The cast can't overflow, as the length was checked against kMaxPathBytes above.
    const auto length = static_cast<int32_t>(path.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        // This call is what moves i forward; the loop has no step of its own.
        c = nextCodePoint(path, i);
        if (c < 0) return false; // not UTF-8: nothing that can be shown or opened safely
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return false;
    }
    return true;
}

std::optional<WalkthroughActivity> WalkthroughActivity::parse(const Json& record) {
    WalkthroughActivity activity;

    const auto* id = jsonText(record, "activityId");
    // An overlong id is refused, not cut like the texts below: two ids that share a long prefix
    // would otherwise become the same id.
    if (id == nullptr || id->empty() || id->size() > kMaxIdBytes) return std::nullopt;
    const auto sequence = integerAtLeast(record, "sequence", 1);
    if (!sequence) return std::nullopt;
    const auto* phase = jsonText(record, "phase");
    const auto* status = jsonText(record, "status");
    const auto* message = jsonText(record, "message");
    if (phase == nullptr || status == nullptr || message == nullptr) return std::nullopt;

    // Static so that the reference below can bind to it when metadata is missing or not an object;
    // every metadata lookup then finds nothing and takes its default.
    static const Json kEmptyObject = Json::object();
    const Json* metadataValue = jsonMember(record, "metadata");
    const Json& metadata = jsonObject(metadataValue) ? *metadataValue : kEmptyObject;

    activity.id = *id;
    activity.sequence = *sequence;
    // Without a valid start position the activity is ordered by its own sequence, so order is at
    // least 1 in either case.
    activity.order = integerAtLeast(record, "startedSequence", 1).value_or(*sequence);
    activity.phase = boundedText(*phase, kMaxPhaseBytes);
    activity.status = boundedText(*status, kMaxStatusBytes);
    activity.message = boundedText(*message, kMaxMessageBytes);
    activity.detail = boundedMember(record, "detail", kMaxDetailBytes);
    const auto* scope = jsonText(metadata, "scope");
    // An unknown scope becomes "activity", which keeps the step visible; WalkthroughFilter hides
    // the "turn" scope.
    activity.scope = scope != nullptr && (*scope == "turn" || *scope == "snapshot") ? *scope : "activity";
    activity.source = boundedMember(metadata, "source", kMaxSourceBytes);
    activity.tool = boundedMember(metadata, "itemType", kMaxToolBytes);
    activity.operation = boundedMember(metadata, "operation", kMaxOperationBytes);
    activity.files = safeFiles(jsonMember(metadata, "files"));
    activity.elapsed = nonNegativeNumber(record, "elapsedMs");
    // Read without a minimum, unlike the counts around it, so a negative exit code is kept.
    activity.exitCode = jsonInteger(metadata, "exitCode");
    activity.attempt = integerAtLeast(metadata, "attempt", 1);
    activity.timestamp = nonNegativeNumber(record, "timestamp").value_or(0);
    activity.outputBytes = integerAtLeast(metadata, "outputBytes", 0);
    activity.outputLines = integerAtLeast(metadata, "outputLines", 0);
    activity.outputIdleMs = integerAtLeast(metadata, "outputIdleMs", 0);
    activity.completedSteps = integerAtLeast(metadata, "completedSteps", 0);
    activity.totalSteps = integerAtLeast(metadata, "totalSteps", 0);
    activity.linesAdded = integerAtLeast(metadata, "linesAdded", 0);
    activity.linesRemoved = integerAtLeast(metadata, "linesRemoved", 0);
    activity.preview = parsePreview(jsonMember(record, "preview"));
    return activity;
}

Json WalkthroughActivity::retainedValue() const {
    Json metadata = {
        {"scope", scope},
        {"itemType", tool},
        {"operation", operation},
        {"files", files},
    };
    if (!source.empty()) metadata["source"] = source;
    // Pairs each key with the address of its member, so absent values are left out and not written
    // as null or 0. A new optional integer needs an entry here as well as a line in parse(), or it
    // is lost when the record is read back.
    const std::pair<const char*, const std::optional<std::int64_t>*> counts[] = {
        {"exitCode", &exitCode},         {"attempt", &attempt},
        {"outputBytes", &outputBytes},   {"outputLines", &outputLines},
        {"outputIdleMs", &outputIdleMs}, {"completedSteps", &completedSteps},
        {"totalSteps", &totalSteps},     {"linesAdded", &linesAdded},
        {"linesRemoved", &linesRemoved},
    };
    for (const auto& [key, value] : counts)
        if (value->has_value()) metadata[key] = **value;

    Json record = {
        {"activityId", id}, {"sequence", sequence},   {"startedSequence", order},
        {"phase", phase},   {"status", status},       {"message", message},
        {"detail", detail}, {"timestamp", timestamp}, {"metadata", std::move(metadata)},
    };
    if (elapsed) record["elapsedMs"] = *elapsed;
    if (preview)
        record["preview"] = {
            {"kind", preview->kind}, {"text", preview->text}, {"limited", preview->limited}};
    return record;
}

// Any status other than these two, unknown ones included, counts as ended, and the texts below
// then use their finished wording.
bool WalkthroughActivity::isActive() const {
    return status == "started" || status == "in_progress";
}

// The first match wins. An assistant message stays a message even with a draft preview, and a
// skill load is kept out of the message kind although its preview may be one. The id marker
// recognises a draft that carries no preview.
WalkthroughActivity::Kind WalkthroughActivity::kind() const {
    if (tool == "assistant_message") return Kind::message;
    if (preview && preview->kind == "message" && tool != "use_skill") return Kind::message;
    if (preview && preview->kind == "draft") return Kind::draft;
    if (id.find(":draft:") != std::string::npos) return Kind::draft;
    if (tool == "workspace_check" || tool == "workspace_verification") return Kind::verification;
    return Kind::action;
}

std::string WalkthroughActivity::wordsForCode(std::string_view text) {
    if (!text.starts_with('[')) return std::string(text);
    const auto close = text.find("] ");
    // `close` is the position of the bracket, so "[] text" has it at 1 and holds no code. Past
    // this test `code` has at least one character, which words.front() below relies on.
    if (close == std::string_view::npos || close < 2) return std::string(text);
    const auto code = text.substr(1, close - 1);
    const bool snake = std::all_of(code.begin(), code.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    });
    if (!snake) return std::string(text);
    static const std::vector<std::pair<std::string_view, std::string_view>> known = {
        {"llm_auth_rejected_unsent", "Credentials refused"},
        {"auth_invalid_key", "Credentials refused"},
        {"auth_forbidden", "Access refused"},
        {"upstream_transient", "Provider temporarily unavailable"},
        {"spent_balance_or_quota", "Quota or credit exhausted"},
        {"context_window_exceeded", "Context window exceeded"},
    };
    std::string words;
    for (const auto& [name, said] : known)
        if (name == code) words = said;
    // A code outside the table is spelled out from its own letters: "[rate_limit] Slow down"
    // becomes "Rate limit · Slow down".
    if (words.empty()) {
        words = std::string(code);
        std::replace(words.begin(), words.end(), '_', ' ');
        words.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(words.front())));
    }
    return words + " \u00B7 " + std::string(text.substr(close + 2));
}

std::string WalkthroughActivity::displayTitle() const {
    if (tool == "env_execute_command" && message == "Use env_execute_command") return "Run command";
    // Only an ended draft is reworded, so "Drafting code" reads "Code draft" once nothing is being
    // received any more. A draft returns here without going through wordsForCode().
    if (kind() == Kind::draft && !isActive()) {
        std::string title = message;
        replaceAll(title, "Drafting code", "Code draft");
        replaceAll(title, "Drafting command", "Command draft");
        replaceAll(title, "Drafting tool request", "Tool request draft");
        return title;
    }
    return wordsForCode(message);
}

std::string WalkthroughActivity::previewTitle() const {
    const auto excerpt = [&](std::string heading) {
        return preview && preview->limited ? heading + " · Excerpt" : heading;
    };
    if (preview && preview->kind == "draft")
        return excerpt("Provider draft · Execution recorded separately");
    if (preview && preview->kind == "diff") {
        // Both counts are required; with only one known the heading stays plain and does not
        // suggest that the other is 0.
        if (linesAdded && linesRemoved)
            return excerpt("Live diff (+" + formatInteger(*linesAdded) + " / -" +
                           formatInteger(*linesRemoved) + ")");
        return excerpt("Live diff");
    }
    if (tool == "use_skill") return excerpt("Skill load result");
    if (!preview) return "Agent update";
    if (preview->kind == "code") return excerpt("Code sent to tool");
    if (preview->kind == "command") return excerpt("Command");
    if (preview->kind == "output")
        return excerpt(isActive() ? "Command · Latest output" : "Command and captured output");
    return excerpt("Agent update");
}

// The phase decides first; operation and tool are consulted only for a phase not listed here.
// symbol() compares the result with "Reading workspace", so rewording that text also changes an
// icon.
std::string WalkthroughActivity::stage() const {
    if (phase == "connecting") return "Connecting";
    if (phase == "thinking") return "Thinking";
    if (phase == "planning")
        return preview && preview->kind == "draft" ? "Drafting an action" : "Planning";
    if (phase == "writing")
        return tool == "workspace_repair" ? "Fixing issues" : "Updating workspace";
    if (phase == "verifying")
        return tool == "workspace_check" ? "Checking your changes" : "Checking results";
    if (phase == "responding") return "Preparing response";
    if (phase == "completed") return "Finishing";
    if (phase == "failed") return "Reporting a problem";
    if (phase == "cancelled") return "Stopping";
    if (operation == "command" || isAnyOf(tool, {"run_command", "env_execute_command"}))
        return "Running a command";
    if (operation == "read" || isAnyOf(tool, {"view_file", "read_file", "list_dir"}))
        return "Reading workspace";
    if (operation == "search" ||
        isAnyOf(tool, {"grep_search", "find_files_by_pattern", "find_files"}))
        return "Searching workspace";
    return "Working";
}

std::string WalkthroughActivity::symbol() const {
    // Problem statuses come before the kind, so a failed draft shows the warning and not the
    // document. The kind in turn comes before "completed", so a finished draft or message gets no
    // checkmark.
    if (status == "denied") return "hand.raised";
    if (status == "failed" || status == "cancelled") return "exclamationmark.circle";
    const auto k = kind();
    if (k == Kind::draft) return "doc.text";
    if (k == Kind::message) return "text.bubble";
    if (status == "completed") return "checkmark.circle";
    if (phase == "writing") return "pencil.line";
    if (phase == "verifying") return "checklist";
    if (phase == "planning") return "list.bullet.clipboard";
    if (phase == "connecting") return "network";
    if (phase == "responding") return "text.bubble";
    if (tool == "run_command" || tool == "env_execute_command") return "terminal";
    if (stage() == "Reading workspace") return "doc.text.magnifyingglass";
    return "magnifyingglass";
}

std::string WalkthroughActivity::caption(bool runIsLive) const {
    const auto k = kind();
    std::string text;
    // Tested first, because an active status in a run that is no longer live would otherwise read
    // as "In progress" or "Receiving" for good.
    if (isActive() && !runIsLive)
        text = "No completion recorded";
    else if (k == Kind::draft && status == "completed")
        text = "Received · Not executed";
    else if (k == Kind::draft && isActive())
        text = "Receiving";
    else if (status == "in_progress")
        text = "In progress";
    else
        text = capitalizedWords(status);

    // A first attempt goes unmentioned. A completed action with attempt 2, 1500 ms elapsed and
    // exit code 0 reads "Completed · Attempt 2 · 1.5s · Exit 0".
    if (attempt && *attempt >= 2) text += " · Attempt " + formatInteger(*attempt);
    // Written without the C locale, which may use a decimal comma.
    if (elapsed) text += " · " + formatFixed(*elapsed / 1000.0, 1) + "s";
    if (exitCode) text += " · Exit " + formatInteger(*exitCode);
    if (outputBytes) text += " · " + formatByteCount(*outputBytes) + " received";
    if (outputLines && *outputLines >= 1)
        text += " · " + formatInteger(*outputLines) + (*outputLines == 1 ? " line" : " lines");
    // Whole seconds, rounded down: 5900 ms gives "Quiet 5s".
    if (isActive() && runIsLive && outputIdleMs && *outputIdleMs >= kQuietCaptionMs)
        text += " · Quiet " + formatInteger(*outputIdleMs / 1000) + "s";
    if (preview && k != Kind::draft) text += " · Preview";
    return text;
}

std::string WalkthroughActivity::presentedDetail(bool live, bool connected, bool paused) const {
    // Captured output or code shown beneath is detail enough: no line says there is none.
    // A denied or stopped step without a word of its own says how it ended: that is what
    // happened to it, and "no detail" would read as if it ran.
    const auto nothingSaid = status == "denied" ? std::string("Denied in review; it did not run.")
                             : status == "cancelled"
                                 ? std::string("Stopped before it finished.")
                                 : std::string("No additional detail was recorded.");
    std::string text = !detail.empty() ? detail : preview ? std::string() : nothingSaid;
    // The two text searches keep the notice from repeating a detail that already speaks of the
    // silence. Since the notice requires a live, connected and unpaused run, it never ends up
    // behind "Last update:" below.
    if (isActive() && live && connected && !paused && outputIdleMs &&
        *outputIdleMs >= kQuietDetailMs && !containsIgnoringCase(text, "no new output") &&
        !containsIgnoringCase(text, "quiet")) {
        const auto notice =
            "No new command output for " + formatInteger(*outputIdleMs / 1000) + "s.";
        // With no recorded detail the notice replaces the placeholder sentence instead of
        // following it.
        text = detail.empty() ? notice : detail + " · " + notice;
    }
    if (!isActive()) return text;
    const auto withLast = [&text](std::string said) {
        return text.empty() ? said + "." : said + ". Last update: " + text;
    };
    // The order ranks the causes: a run that has ended hides a lost connection, and a lost
    // connection hides a pause.
    if (!live) return withLast("No completion recorded");
    if (!connected) return withLast("Connection lost");
    if (paused) return withLast("Paused for review");
    return text;
}

} // namespace vaveviv::core
