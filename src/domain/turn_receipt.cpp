#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"
#include "domain/turn_receipt.hpp"
#include "plumbing/json/value.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace dz::domain {

namespace pj = dz::plumbing::json;

namespace {

constexpr std::array<std::string_view, 3> kAlwaysNotRecorded = {
    "external_network_side_effects_outside_workspace",
    "ignored_build_directories_target_node_modules",
    "files_larger_than_2mib",
};

bool counts_as_executed(const CommandRunReceipt& c) {
    return c.outcome != "cancelled" && c.outcome != "blocked" && c.outcome != "denied";
}

} // namespace

std::string TurnReceipt::render_human_readable() const {
    constexpr std::string_view kRule = "─";
    constexpr std::size_t kHeaderRuleLength = 9;
    constexpr std::size_t kClosingRuleLength = 74;

    std::vector<std::string> lines;
    lines.push_back(fmt::format("┌─ Turn Receipt [{}] · {} · {} ({}) {}", turnId, model, posture,
                                outcome, plumbing::utf8::repeated(kRule, kHeaderRuleLength)));
    lines.push_back(fmt::format("│ Timing & Cache : {} ms · KV-Prefix {} ({})", durationMs,
                                prefixHash, prefixStatus));
    if (orchestration) {
        const auto& o = *orchestration;
        lines.push_back(fmt::format(
            "│ Orchestration  : rounds={} (llm={}ms, tools={}ms, cas={}ms, parallel={}, "
            "maxPar={}, retries={})",
            o.llmRounds, o.llmWaitMs, o.toolExecMs, o.casMs, o.parallelToolRounds,
            o.maxParallelTools, o.retries));
    }
    lines.push_back(fmt::format("│ Usage & Cost   : in={}t (cached={}t) · out={}t ({}) · cost={}",
                                usage.prompt_tokens, usage.cached_prompt_tokens,
                                usage.completion_tokens, usage.is_exact ? "exact" : "estimated",
                                billingDisplay));
    if (snapshotBefore && snapshotAfter) {
        lines.push_back(fmt::format("│ CAS Snapshots  : {} -> {} (undoable via `/undo`)",
                                    *snapshotBefore, *snapshotAfter));
    }
    if (fileChanges.empty()) {
        lines.emplace_back("│ Files Changed  : (none)");
    } else {
        lines.push_back(fmt::format("│ Files Changed  : {} file(s)", fileChanges.size()));
        for (const auto& c : fileChanges) {
            lines.push_back(fmt::format("│   • [{}] {} (+{} / -{}) [{}]", c.kind, c.path,
                                        c.linesAdded, c.linesRemoved, c.afterHash));
        }
    }
    if (!commands.empty()) {
        lines.push_back(fmt::format("│ Commands Run   : {} command(s)", commands.size()));
        for (const auto& c : commands) {
            lines.push_back(fmt::format("│   • {} [{} · sandbox={} · {}ms]", c.command, c.outcome,
                                        c.sandboxed, c.durationMs));
        }
    }
    if (!refusedCalls.empty()) {
        lines.push_back(fmt::format("│ Refused Calls  : {} call(s)", refusedCalls.size()));
        for (const auto& r : refusedCalls)
            lines.push_back(fmt::format("│   • {}: {}", r.tool, r.reason));
    }
    if (!approvals.empty())
        lines.push_back(fmt::format("│ Approvals      : {}", fmt::join(approvals, "; ")));
    if (ciGate) {
        lines.push_back(
            fmt::format("│ CI Gate        : {} ({} · theme={} · phase={} · blocking={} · {}ms)",
                        ciGate->passed ? "PASS" : "FAIL", ciGate->gate, ciGate->theme,
                        ciGate->phase, ciGate->blockingCount, ciGate->durationMs));
    }
    lines.push_back(fmt::format("│ Claim Ceiling  : {}", fmt::join(claimCeiling, " | ")));
    lines.push_back("└" + plumbing::utf8::repeated(kRule, kClosingRuleLength));
    return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string receipt_to_compact(const TurnReceipt& receipt) { return pj::to_compact(receipt); }

std::string receipt_to_indented(const TurnReceipt& receipt) { return pj::to_indented(receipt); }

std::string receipts_to_indented(const std::vector<TurnReceipt>& receipts) { return pj::to_indented(receipts); }

nlohmann::json receipt_to_value(const TurnReceipt& receipt) { return pj::to_value(receipt); }

nlohmann::json file_changes_to_value(const std::vector<FileChangeReceipt>& changes) {
    return pj::to_value(changes);
}

std::expected<TurnReceipt, pj::JsonError> read_receipt(std::string_view text) {
    return pj::read_record<TurnReceipt>(text);
}

std::string render_receipts_listing(const std::vector<TurnReceipt>& receipts, bool last, bool json) {
    if (receipts.empty()) return json ? "[]" : std::string(kNoTurnReceipts);
    if (last) return json ? receipt_to_indented(receipts.back()) : receipts.back().render_human_readable();
    if (json) return receipts_to_indented(receipts);
    std::string text;
    std::size_t shown = 0;
    for (auto it = receipts.rbegin(); it != receipts.rend() && shown < kReceiptsListed; ++it, ++shown) {
        if (shown > 0) text += "\n\n";
        text += it->render_human_readable();
    }
    return text;
}

std::string command_outcome(const CommandCallFacts& facts) {
    if (facts.denied) return "denied";
    if (facts.timed_out) return "timed_out";
    if (facts.succeeded) return "exit_0";
    if (facts.exit_code) {
        auto out = "exit_" + std::to_string(*facts.exit_code);
        if (facts.signal) out += "_" + *facts.signal;
        return out;
    }
    const auto text = plumbing::ascii_lower(facts.error_text.value_or(""));
    // Stopped while it ran: it did run, unlike a call cancelled before it started.
    if (text.find("interrupted") != std::string::npos) return "interrupted";
    if (text.find("cancel") != std::string::npos) return "cancelled";
    if (text.find("block") != std::string::npos || text.find("denied") != std::string::npos ||
        text.find("outside workspace") != std::string::npos) {
        return "blocked";
    }
    return "error";
}

std::optional<std::string> snapshot_note(const std::optional<std::string>& post_capture_error,
                                         bool has_pre_snapshot, const std::optional<std::string>& diff_error) {
    if (post_capture_error) return std::string(kPostSnapshotFailedNote) + *post_capture_error;
    if (!has_pre_snapshot) return "cas_pre_snapshot_unavailable";
    if (diff_error) return "cas_diff_failed: " + *diff_error;
    return std::nullopt;
}

std::optional<std::string> post_snapshot_failure(const TurnReceipt& receipt) {
    for (const std::string& note : receipt.notRecorded) {
        if (note.starts_with(kPostSnapshotFailedNote)) return note.substr(kPostSnapshotFailedNote.size());
    }
    return std::nullopt;
}

std::vector<std::string> not_recorded(const std::optional<std::string>& note) {
    std::vector<std::string> out(kAlwaysNotRecorded.begin(), kAlwaysNotRecorded.end());
    if (note) out.push_back(*note);
    return out;
}

std::vector<std::string> claim_ceiling(bool has_snapshot_note, std::size_t file_change_count,
                                       const std::vector<CommandRunReceipt>& commands) {
    std::vector<std::string> out;
    if (has_snapshot_note) out.emplace_back("workspace_file_changes_unverified_cas_error");
    else if (file_change_count > 0) out.push_back(std::to_string(file_change_count) + "_files_modified_verified_by_cas");
    else out.emplace_back("no_workspace_files_modified");

    const auto executed = std::count_if(commands.begin(), commands.end(), counts_as_executed);
    if (executed > 0) out.push_back(std::to_string(executed) + "_commands_executed");
    else out.emplace_back("no_shell_commands_executed");
    return out;
}

} // namespace dz::domain
