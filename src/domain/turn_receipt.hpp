#pragma once
// The audit record of one agent turn: what served it, what it cost, which snapshots frame
// it, which files changed and which commands ran, and what the receipt can and cannot
// vouch for. One compact line per turn goes into the workspace's receipts log.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "domain/types/profile_types.hpp"
#include "domain/types/tick_result.hpp"
#include "plumbing/json/codec.hpp"

namespace dz::domain {

inline constexpr std::string_view kReceiptSchema = "vaveviv.receipt/v1";

struct FileChangeReceipt {
    std::string path;
    std::string kind;  // "added", "modified" or "deleted"
    std::uint64_t linesAdded = 0;
    std::uint64_t linesRemoved = 0;
    std::string afterHash;  // first 8 hex digits of the post-turn content; "00000000" when deleted

    bool operator==(const FileChangeReceipt&) const = default;
};

struct CommandRunReceipt {
    std::string command;
    std::string outcome;  // see `command_outcome`
    bool sandboxed = false;
    std::uint64_t durationMs = 0;

    bool operator==(const CommandRunReceipt&) const = default;
};

// A tool call the engine refused to carry out: by the posture, an approval or a permission,
// or because its path leads outside the workspace. Shell commands are not listed here; the
// receipt's `commands` name them with their outcome.
struct RefusedCallReceipt {
    std::string tool;
    std::string reason;  // the refusal the model was given, secrets redacted

    bool operator==(const RefusedCallReceipt&) const = default;
};

// A receipt lists at most this many refused calls; `notRecorded` counts the rest.
inline constexpr std::size_t kMaxRefusedCallsListed = 64;

struct OrchestrationMetrics {
    std::uint64_t llmRounds = 0;
    std::uint64_t llmWaitMs = 0;
    std::uint64_t toolExecMs = 0;
    std::uint64_t casMs = 0;
    std::uint64_t parallelToolRounds = 0;
    std::uint64_t maxParallelTools = 0;
    std::uint64_t coalescedReads = 0;
    std::uint64_t retries = 0;

    bool operator==(const OrchestrationMetrics&) const = default;
};

struct TurnReceipt {
    std::string schema{kReceiptSchema};
    std::string turnId;
    std::uint64_t frameIndex = 0;
    std::uint64_t timestampMs = 0;
    std::string provider;
    std::string model;
    std::string posture;
    std::string outcome;
    std::uint64_t durationMs = 0;
    types::ProviderTokenUsage usage;
    std::string billingDisplay;
    std::string billingKind;
    std::string prefixHash;
    std::string prefixStatus;
    std::optional<std::string> snapshotBefore;
    std::optional<std::string> snapshotAfter;
    std::vector<FileChangeReceipt> fileChanges;
    std::vector<CommandRunReceipt> commands;
    std::vector<std::string> approvals;
    std::uint64_t toolsRun = 0;
    std::vector<std::string> notRecorded;
    std::vector<std::string> claimCeiling;
    std::optional<types::CiGateReceipt> ciGate;
    std::optional<OrchestrationMetrics> orchestration;
    // Left out of the log line when empty, so receipts without refusals read as before.
    std::vector<RefusedCallReceipt> refusedCalls;

    // The boxed text the receipt commands print: one line per item, no trailing line feed.
    std::string render_human_readable() const;

    bool operator==(const TurnReceipt&) const = default;
};

// ---------------------------------------------------------------- encodings

// One line of the receipts log, without its line feed.
std::string receipt_to_compact(const TurnReceipt& receipt);
std::string receipt_to_indented(const TurnReceipt& receipt);
// "[]" for none; otherwise one receipt per element, indented one level.
std::string receipts_to_indented(const std::vector<TurnReceipt>& receipts);
nlohmann::json receipt_to_value(const TurnReceipt& receipt);
nlohmann::json file_changes_to_value(const std::vector<FileChangeReceipt>& changes);
std::expected<TurnReceipt, plumbing::json::JsonError> read_receipt(std::string_view text);

// What the receipts listing says when there is none.
inline constexpr std::string_view kNoTurnReceipts = "No turn receipts recorded yet in this workspace.";
// How many receipts the text listing shows at most.
inline constexpr std::size_t kReceiptsListed = 5;
// The receipts listing over the receipts (oldest first): the newest alone with `last`, all of
// them otherwise; indented JSON with `json`, else the human-readable texts, newest first and
// at most five, separated by a blank line. Without receipts "[]" or `kNoTurnReceipts`.
std::string render_receipts_listing(const std::vector<TurnReceipt>& receipts, bool last, bool json);

// ---------------------------------------------------------------- what a receipt says

// What the turn loop knows about one finished shell call.
struct CommandCallFacts {
    bool denied = false;     // the result is marked as denied
    bool timed_out = false;  // the result reports a time-out
    bool succeeded = false;  // the call succeeded
    std::optional<std::int64_t> exit_code;
    std::optional<std::string> signal;      // signal name, when the result names one
    std::optional<std::string> error_text;  // the call's error text
};

// "denied", "timed_out", "exit_0", "exit_<code>", "exit_<code>_<signal>", then from the
// error text: "interrupted" (stopped while it ran; it counts as run), "cancelled", "blocked"
// or "error" - the first that applies.
std::string command_outcome(const CommandCallFacts& facts);

// How the note of a failed post-turn capture begins; the capture's error follows.
inline constexpr std::string_view kPostSnapshotFailedNote = "cas_post_snapshot_failed: ";

// Why the post-turn capture of a receipt failed, from its notes; none when it did not.
std::optional<std::string> post_snapshot_failure(const TurnReceipt& receipt);

// The snapshot note, the first that applies: a failed post-turn capture, a missing pre-turn
// snapshot, a failed diff; none when the snapshots frame the turn cleanly.
std::optional<std::string> snapshot_note(const std::optional<std::string>& post_capture_error,
                                         bool has_pre_snapshot, const std::optional<std::string>& diff_error);

// The three fixed texts, then the snapshot note when there is one.
std::vector<std::string> not_recorded(const std::optional<std::string>& note);

// The file claim and the command claim.
std::vector<std::string> claim_ceiling(bool has_snapshot_note, std::size_t file_change_count,
                                       const std::vector<CommandRunReceipt>& commands);

} // namespace dz::domain

namespace dz::plumbing::json {

template <>
struct RecordTraits<dz::domain::FileChangeReceipt> {
    using F = dz::domain::FileChangeReceipt;
    static constexpr std::string_view name = "FileChangeReceipt";
    static constexpr auto fields =
        std::make_tuple(field("path", &F::path), field("kind", &F::kind), field("linesAdded", &F::linesAdded),
                        field("linesRemoved", &F::linesRemoved), field("afterHash", &F::afterHash));
};

template <>
struct RecordTraits<dz::domain::CommandRunReceipt> {
    using C = dz::domain::CommandRunReceipt;
    static constexpr std::string_view name = "CommandRunReceipt";
    static constexpr auto fields = std::make_tuple(field("command", &C::command), field("outcome", &C::outcome),
                                                   field("sandboxed", &C::sandboxed),
                                                   field("durationMs", &C::durationMs));
};

template <>
struct RecordTraits<dz::domain::RefusedCallReceipt> {
    using R = dz::domain::RefusedCallReceipt;
    static constexpr std::string_view name = "RefusedCallReceipt";
    static constexpr auto fields = std::make_tuple(field("tool", &R::tool), field("reason", &R::reason));
};

template <>
struct RecordTraits<dz::domain::OrchestrationMetrics> {
    using O = dz::domain::OrchestrationMetrics;
    static constexpr std::string_view name = "OrchestrationMetrics";
    static constexpr auto fields = std::make_tuple(
        field("llmRounds", &O::llmRounds), field("llmWaitMs", &O::llmWaitMs), field("toolExecMs", &O::toolExecMs),
        field("casMs", &O::casMs), field("parallelToolRounds", &O::parallelToolRounds),
        field("maxParallelTools", &O::maxParallelTools), field("coalescedReads", &O::coalescedReads),
        field("retries", &O::retries));
};

template <>
struct RecordTraits<dz::domain::TurnReceipt> {
    using T = dz::domain::TurnReceipt;
    static constexpr std::string_view name = "TurnReceipt";
    // `orchestration` and `refusedCalls` may be left off the end of the array form; the other
    // optional fields must be given there, as null when absent.
    static constexpr auto fields = std::make_tuple(
        field("schema", &T::schema), field("turnId", &T::turnId), field("frameIndex", &T::frameIndex),
        field("timestampMs", &T::timestampMs), field("provider", &T::provider), field("model", &T::model),
        field("posture", &T::posture), field("outcome", &T::outcome), field("durationMs", &T::durationMs),
        field("usage", &T::usage), field("billingDisplay", &T::billingDisplay),
        field("billingKind", &T::billingKind), field("prefixHash", &T::prefixHash),
        field("prefixStatus", &T::prefixStatus), optional("snapshotBefore", &T::snapshotBefore),
        optional("snapshotAfter", &T::snapshotAfter), field("fileChanges", &T::fileChanges),
        field("commands", &T::commands), field("approvals", &T::approvals), field("toolsRun", &T::toolsRun),
        field("notRecorded", &T::notRecorded), field("claimCeiling", &T::claimCeiling),
        optional("ciGate", &T::ciGate),
        defaulted("orchestration", &T::orchestration).skip_if([](const auto& v) { return !v.has_value(); }),
        defaulted("refusedCalls", &T::refusedCalls).skip_if_empty());
};

} // namespace dz::plumbing::json
