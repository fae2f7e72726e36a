/*
 * Turns a receipt in JSON into the summary line and flags that the bar under the transcript shows.
 * parse fills the counts, posture and duration first, then the cache and billing badges, and joins
 * them into summaryText last, because that text is built from the fields already set. make maps
 * the parsed value, or its absence, to the bar's visibility and buttons. Nothing is stored between
 * calls, so make is handed the previous bar state.
 */
#include "VavevivCodeCore/transcript/TurnReceiptPresentation.hpp"

#include <algorithm>
#include <limits>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/workspace/ExecutionPostureStop.hpp"

namespace vaveviv::core {

namespace {

// The first of `keys` that holds a list whose entries are all objects.
const Json::array_t* objectList(const Json& object, std::initializer_list<std::string_view> keys) {
    // A list with even one non-object entry is passed over and the next key is tried. An empty
    // list qualifies and ends the search.
    for (const auto key : keys) {
        const auto* list = jsonArray(object, key);
        if (list && std::all_of(list->begin(), list->end(),
                                [](const Json& entry) { return entry.is_object(); }))
            return list;
    }
    return nullptr;
}

// Counts from a reply are summed without wrapping around.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    // Signed overflow is undefined in C++, so the builtin detects it. Overflow needs both operands
    // to have the same sign, so the sign of b tells which limit to return.
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

std::string readCacheBadge(const Json& receipt) {
    const auto* found = jsonFirstText(receipt, {"prefixStatus", "cache_status", "cacheStatus"});
    // A missing status and an unrecognised one both end as "KV stable".
    const auto status = lowercased(found ? *found : std::string("stable"));
    // Must come before the "pinned" test, because "repinned" contains "pinned" too.
    if (status.find("repin") != std::string::npos) return "KV repinned";
    if (status.find("pinned") != std::string::npos) return "KV pinned";
    if (status.find("drift") != std::string::npos) return "KV drift";
    return "KV stable";
}

std::string readBillingBadge(const Json& receipt) {
    // A ready-made display text wins over the billing object; an empty one falls through to it.
    if (const auto* display = jsonFirstText(receipt, {"billing_display", "billingDisplay"});
        display && !display->empty())
        return *display;
    const auto* billing = jsonMember(receipt, "billing");
    const auto* kindText = billing ? jsonText(*billing, "kind") : nullptr;
    // No usable billing kind gives this text, while a kind that is present but unknown gives
    // "billing unpriced" below.
    if (!billing || !billing->is_object() || !kindText) return "local / unpriced";
    const auto kind = lowercased(*kindText);
    if (kind == "local" || kind == "local_zero" || kind == "free_local")
        return "local (no API charge)";
    if (kind == "subscription" || kind == "included") return "included in plan";
    if (kind == "metered_usd" || kind == "metered") {
        const auto micros = jsonFirstInteger(*billing, {"microdollars", "usd_micros"});
        if (!micros) return "metered";
        // Millionths of a dollar: 12345 becomes 0.012345 and shows as "$0.0123".
        return "$" + formatFixed(static_cast<double>(*micros) / 1000000.0, 4);
    }
    return "billing unpriced";
}

std::string filesPart(const TurnReceiptPresentation& p) {
    if (p.filesChanged == 0) return "0 files changed";
    return formatInteger(p.filesChanged) + " file" + (p.filesChanged == 1 ? "" : "s") + " (+" +
           formatInteger(p.linesAdded) + " -" + formatInteger(p.linesRemoved) + ")";
}

std::string durationPart(std::int64_t ms) {
    // Zero and negative durations show as "1ms", 99 as "99ms"; from 100 on the unit is seconds, so
    // 100 gives "0.1s" and 1500 gives "1.5s".
    if (ms < 100) return formatInteger(std::max<std::int64_t>(ms, 1)) + "ms";
    return formatFixed(static_cast<double>(ms) / 1000.0, 1) + "s";
}

} // namespace

std::optional<TurnReceiptPresentation> TurnReceiptPresentation::parse(const Json& receipt) {
    if (!receipt.is_object()) return std::nullopt;
    const auto* turn = jsonFirstText(receipt, {"turn_id", "turnId"});
    if (!turn || turn->empty()) return std::nullopt;

    TurnReceiptPresentation p;
    p.turnId = *turn;
    const auto* posture = jsonText(receipt, "posture");
    const std::string postureText = posture ? *posture : std::string("auto-review");
    const auto stop = ExecutionPostureStop::parse(postureText);
    // A posture that ExecutionPostureStop does not recognise is shown as it was received.
    p.postureLabel = stop ? std::string(stop->label()) : postureText;
    p.durationMs = jsonFirstInteger(receipt, {"duration_ms", "durationMs"}).value_or(0);

    const auto* changes = objectList(receipt, {"file_changes", "fileChanges"});
    if (changes) {
        p.filesChanged = static_cast<std::int64_t>(changes->size());
        for (const auto& entry : *changes) {
            p.linesAdded = saturatingAdd(
                p.linesAdded, jsonFirstInteger(entry, {"lines_added", "linesAdded"}).value_or(0));
            p.linesRemoved = saturatingAdd(
                p.linesRemoved,
                jsonFirstInteger(entry, {"lines_removed", "linesRemoved"}).value_or(0));
        }
    }
    const auto* before = jsonFirstText(receipt, {"snapshotBefore", "before_cas_id", "beforeCasId"});
    const auto* after = jsonFirstText(receipt, {"snapshotAfter", "after_cas_id", "afterCasId"});
    // Undo needs a changed file and a starting snapshot. A missing end snapshot counts as
    // different; two equal identifiers mean there is nothing to revert.
    p.hasReversibleChanges = p.filesChanged > 0 && before && (!after || *after != *before);
    p.cacheBadge = readCacheBadge(receipt);
    p.billingBadge = readBillingBadge(receipt);
    p.summaryText = "Turn receipt · " + filesPart(p) + " · " + p.cacheBadge + " · " +
                    p.billingBadge + " · " + durationPart(p.durationMs);
    return p;
}

TurnReceiptBarState TurnReceiptBarState::make(
    const std::optional<TurnReceiptPresentation>& presentation,
    const TurnReceiptBarState& previous) {
    if (!presentation) {
        auto hidden = previous;
        hidden.visible = false;
        return hidden;
    }
    // Positional, in the order visible, summary, changesHidden, undoHidden; the last two are both
    // bool, so swapping them would still compile.
    return {true, presentation->summaryText, presentation->filesChanged == 0,
            !presentation->hasReversibleChanges};
}

} // namespace vaveviv::core
