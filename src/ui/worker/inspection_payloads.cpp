/*
 * Turns the saved runs, the engine's state and the transcript into JSON reports. The run report
 * works on the shared state its caller passes in, while the context report collects its figures
 * from the engine one source after another, so they need not all belong to the same instant.
 * History goes through a cache shared by the whole process: the transcript is rendered again when
 * its change revision differs from the cached one, and pages are then cut from that text by byte
 * offset.
 */
#include "ui/worker/inspection_payloads.hpp"

#include <cmath>
#include <memory>
#include <mutex>

#include "core/engine_locks.hpp"
#include "domain/pricing_and_taxonomy.hpp"
#include "domain/types/model_catalog.hpp"
#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/codec.hpp"
#include "plumbing/utf8.hpp"
#include "ui/checked_reads/rpc_read_path.hpp"
#include "plumbing/json/value.hpp"

namespace dz::ui::worker {

namespace {

using domain::types::ChatRole;
using nlohmann::json;
namespace pj = plumbing::json;

// Epoch milliseconds are far below 2^53, so the conversion to double loses nothing.
double now_value() { return static_cast<double>(plumbing::now_epoch_ms()); }

// The finish time of a run, else its creation time. The choice depends on which member is present,
// not on its type: a finishedAt that is present but not a number gives `now`, without a look at
// createdAt. A number that is not finite becomes null, since JSON cannot express it.
json updated_at(const json& record, double now) {
    const json* value = pj::member(record, "finishedAt");
    if (value == nullptr) value = pj::member(record, "createdAt");
    if (value == nullptr || !value->is_number()) return now;
    const double at = value->get<double>();
    return std::isfinite(at) ? json(at) : json(nullptr);
}

// The record's revision, or 1 when it is missing, not an integer or too large for a signed 64-bit
// value. The unsigned case has to come first, because is_number_integer is also true for unsigned
// values: 9223372036854775808 gives 1 here, where a direct conversion would turn negative.
// Negative integers pass unchanged.
std::int64_t revision_of(const json& record) {
    const json* value = pj::member(record, "revision");
    if (value == nullptr) return 1;
    if (value->is_number_unsigned()) {
        const auto unsigned_value = value->get<std::uint64_t>();
        return unsigned_value <= static_cast<std::uint64_t>(INT64_MAX)
                   ? static_cast<std::int64_t>(unsigned_value)
                   : 1;
    }
    return value->is_number_integer() ? value->get<std::int64_t>() : 1;
}

std::string_view role_tag(ChatRole role) {
    switch (role) {
    case ChatRole::System: return "SYSTEM";
    case ChatRole::User: return "USER";
    case ChatRole::Assistant: return "ASSISTANT";
    case ChatRole::Tool: return "TOOL";
    }
    // Reached only by a value outside the four enumerators, which is then shown as a user message.
    return "USER";
}

// The newest rendered history: its transcript's change revision, the text and its digest id.
struct HistoryCache {
    std::mutex mutex;
    std::uint64_t change_revision = 0;
    std::shared_ptr<const std::string> text;
    std::string revision;
};

// One cache serves every caller in the process. The language makes its first construction safe
// between threads; after that its mutex must be held to touch the fields.
HistoryCache& history_cache() {
    static HistoryCache cache;
    return cache;
}

} // namespace

// Walks the runs from the newest back. With 25 saved runs, k goes from 0 to 19 and reads indexes
// 24 down to 5, and `more` is true. The four counts and the summary cover the listed runs, not the
// older ones.
json build_state_inspect_response(std::string_view conversation, const WorkerSharedState& state) {
    const double now = now_value();
    json runs = json::array();
    std::uint64_t verified = 0;
    std::uint64_t legacy = 0;
    std::uint64_t invalid = 0;
    std::uint64_t interrupted = 0;
    for (std::size_t k = 0; k < kStateInspectRuns && k < state.runs.size(); ++k) {
        const json& record = state.runs[state.runs.size() - 1 - k];
        const std::string* own_id = pj::string_of(pj::member(record, "id"));
        const std::string run_id = own_id != nullptr ? *own_id : std::string("run_0");
        const std::string* text = pj::string_of(pj::member(record, "text"));
        const std::string* run_state = pj::string_of(pj::member(record, "state"));

        json issues = json::array();
        std::string integrity = "legacy";
        // A record without an id cannot be looked up among the seals, so it stays "legacy", like
        // one whose id has no seal.
        if (own_id != nullptr && state.run_seals.contains(*own_id)) {
            if (state.run_seal_holds(*own_id)) {
                integrity = "verified";
            } else {
                integrity = "invalid";
                issues.push_back("Saved record does not match its checksum.");
            }
        }
        if (integrity == "verified")
            ++verified;
        else if (integrity == "invalid")
            ++invalid;
        else
            ++legacy;
        // Counted apart from integrity, so one run can add to both `verified` and `interrupted`.
        if (run_state != nullptr && *run_state == "interrupted") ++interrupted;

        // The id is a digest of the run id and the position in this list, so two records that both
        // fall back to "run_0" still get different ids. It also means that a run's id changes when
        // a newer run moves it down the list.
        runs.push_back(json{
            {"id", checked_reads::sha256_bytes_hex(run_id + ":" + std::to_string(k))},
            {"title",
             text != nullptr && !text->empty()
                 ? std::string(plumbing::utf8::truncate_to_chars(*text, kRunTitleCharacters))
                 : std::string("Instruction")},
            {"state", run_state != nullptr ? *run_state : std::string("completed")},
            {"integrity", integrity},
            {"revision", revision_of(record)},
            {"updatedAt", updated_at(record, now)},
            {"issues", std::move(issues)},
        });
    }
    const bool intact = invalid == 0;
    return json{{"version", 1},
                {"conversation", conversation},
                {"observedAt", now},
                {"verified", verified},
                {"legacy", legacy},
                {"invalid", invalid},
                {"interrupted", interrupted},
                {"more", state.runs.size() > kStateInspectRuns},
                {"summary", intact ? "Runtime state intact and checksums verified."
                                   : "Some saved instructions failed their checksum."},
                {"scope", "workspace"},
                {"nextAction", intact ? "Ready for next instruction."
                                      : "Review the listed instructions before continuing."},
                {"runs", std::move(runs)}};
}

json build_context_inspect_response(std::string_view conversation, core::AgentEngine& engine,
                                    std::uint64_t queued_runs) {
    const double now = now_value();
    struct Counts {
        std::uint64_t active = 0;
        std::uint64_t summaries = 0;
    };
    // Both counts come from one pass under the session lock and leave it as plain numbers, so no
    // reference to a message outlives the lock. A system or tool message that starts with the
    // summary marker counts as active but not as a summary.
    const Counts counts = core::EngineLocks::with_session(engine, [](core::SessionStore& session) {
        Counts found;
        for (const auto& message : session.active_messages()) {
            ++found.active;
            const bool conversational =
                message.role == ChatRole::User || message.role == ChatRole::Assistant;
            if (conversational && message.content.starts_with(core::kRollingSummaryMarker))
                ++found.summaries;
        }
        return found;
    });
    // The lambda limits the memory lock to this one count; it is released before the queue and the
    // inspector are asked.
    const std::uint64_t memories = [&] {
        std::lock_guard lock(engine.memory()->mutex);
        return static_cast<std::uint64_t>(engine.memory()->store.search_memories("").size());
    }();
    const auto queue = engine.request_queue()->snapshot();
    const core::ContextSnapshot context = engine.context_inspector().snapshot("");
    const auto config = engine.config_snapshot();
    const auto posture = engine.current_posture();
    const auto receipt = engine.latest_receipt();

    std::string billing_display;
    std::string billing_kind;
    if (receipt) {
        billing_display = receipt->billingDisplay;
        billing_kind = receipt->billingKind;
    } else {
        // Before the first receipt there is no measured usage, so the billing texts come from an
        // evaluation with empty token usage for the configured provider and model.
        const auto estimate = domain::BillingMetering::evaluate_with_catalog(
            config.provider, config.model, config.base_url, domain::types::ProviderTokenUsage{},
            domain::types::ModelPricingCatalog::embedded_baseline());
        billing_display = domain::BillingMetering::format_honest(estimate);
        billing_kind = std::string(estimate.label());
    }
    // `queued` adds the engine's pending requests to the worker's waiting runs and stops at the
    // limit: 5 pending and 30 waiting are reported as 32, not 35. Without a receipt,
    // `latestReceipt` is null and `prefixStatus` has a fixed initial value.
    return json{{"conversation", conversation},
                {"activeMessages", counts.active},
                {"rollingSummaries", std::min(counts.summaries, counts.active)},
                {"savedMemories", memories},
                {"queued", std::min<std::uint64_t>(queue.pending + queued_runs, kMaxReportedQueue)},
                {"working", queue.busy},
                {"observedAt", now},
                {"posture", posture.wire_name()},
                {"postureLabel", posture.display_name()},
                {"promptProfile", context.profile},
                {"agentProfile", context.agentProfile},
                {"methodology", context.methodology},
                {"ciGateEnabled", context.ciGateEnabled},
                {"modelFamily", context.modelFamily},
                {"cachePrefixHash", context.cachePrefixHash},
                {"prefixStatus", receipt ? receipt->prefixStatus : std::string("pinned_initial")},
                {"billingDisplay", billing_display},
                {"billingKind", billing_kind},
                {"systemTokens", context.systemTotalTokens},
                {"staticPrefixTokens", context.staticPrefixTokens},
                {"toolSchemaTokens", context.toolSchemaTokens},
                {"activeTools", context.toolActiveCount},
                {"totalTools", context.toolTotalCount},
                {"contextWindowTokens", context.contextWindowTokens},
                {"usedInputTokens", context.usedInputTokens},
                {"headroomTokens", context.headroomTokens},
                {"governanceSources", context.governanceSources},
                {"governanceWarnings", context.governanceWarnings},
                {"latestReceipt", receipt ? domain::receipt_to_value(*receipt) : json(nullptr)}};
}

// `mode` affects the rendered text alone; the snapshot is requested in the same way for every
// mode.
json build_prompt_inspect_response(std::string_view mode, core::AgentEngine& engine) {
    return json{{"snapshot", plumbing::json::to_value(engine.context_inspector().snapshot(""))},
                {"rendered", engine.context_inspector().render_prompt(mode)},
                {"observedAt", now_value()}};
}

// Each entry ends with a newline and another one separates entries, so a user's "hi" answered by
// "ok" gives "[USER] hi\n\n[ASSISTANT] ok\n". An empty transcript gives an empty text.
std::string render_history_text(std::span<const domain::types::ChatMessage> transcript) {
    std::string text;
    for (std::size_t i = 0; i < transcript.size(); ++i) {
        if (i > 0) text += '\n';
        text += '[';
        text += role_tag(transcript[i].role);
        text += "] ";
        text += transcript[i].content;
        text += '\n';
    }
    return text;
}

// Offsets count bytes, not characters. For a text of 40000 ASCII bytes, offset 0 returns bytes 0
// to 16383 with `nextOffset` 16384 and `more` true; offset 32768 returns the last 7232 bytes with
// `more` false. An offset at or past the end, or inside a character, gives an empty page with
// `more` false, so a client that follows `more` stops.
json context_history_page(std::string_view conversation, std::string_view text,
                          std::string_view revision, std::uint64_t offset) {
    const std::size_t size = text.size();
    std::string_view page;
    std::size_t next = 0;
    bool more = false;
    if (offset >= size ||
        !plumbing::utf8::is_char_boundary(text, static_cast<std::size_t>(offset))) {
        next = static_cast<std::size_t>(std::min<std::uint64_t>(offset, size));
    } else {
        const auto start = static_cast<std::size_t>(offset);
        std::size_t end = std::min(size, start + kHistoryPageBytes);
        // Moving the end back to a character boundary keeps the page valid UTF-8. The bytes left
        // out open the next page, because `nextOffset` is this same end.
        end = plumbing::utf8::floor_char_boundary(text, end);
        page = text.substr(start, end - start);
        next = end;
        more = end < size;
    }
    return json{{"conversation", conversation},
                {"revision", revision},
                {"observedAt", now_value()},
                {"text", page},
                {"size", size},
                {"nextOffset", next},
                {"more", more}};
}

json build_context_history_response(std::string_view conversation, std::uint64_t offset,
                                    core::AgentEngine& engine) {
    HistoryCache& cache = history_cache();
    std::shared_ptr<const std::string> text;
    std::string revision;
    {
        // Held through rendering and digest, so a second caller waits and then reuses the result.
        // The session lock is taken inside this one; code that needs both must keep that order or
        // risk a deadlock.
        std::lock_guard lock(cache.mutex);
        std::optional<std::string> rendered;
        core::EngineLocks::with_session(engine, [&](core::SessionStore& session) {
            if (!cache.text || cache.change_revision != session.change_revision()) {
                rendered = render_history_text(session.transcript());
                // Read under the same session lock as the transcript, so the number belongs to
                // exactly the text just rendered.
                cache.change_revision = session.change_revision();
            }
        });
        if (rendered) {
            // The digest is taken after the session lock was given back.
            cache.revision = checked_reads::uuid_from_seed(*rendered);
            cache.text = std::make_shared<const std::string>(std::move(*rendered));
        }
        // The shared pointer keeps this text alive after the lock is released, even if another
        // call replaces the cached one while the page is being cut.
        text = cache.text;
        revision = cache.revision;
    }
    return context_history_page(conversation, *text, revision, offset);
}

} // namespace dz::ui::worker
