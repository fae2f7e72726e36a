/*
 * Turns two JSON replies into plain text: a manifest of an outbound request with its sizes and
 * token budget, and a ledger with one block per readable turn receipt. The small helpers above the
 * formatters look a value up under several spellings of its key and supply the default, so the
 * formatters themselves build text without checking for absent values. Nothing is kept between
 * calls.
 */
#include "VavevivCodeCore/transcript/RequestPreviewText.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/TurnReceiptPresentation.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kLedgerTitle = "Turn Receipts Ledger (vaveviv.receipt/v1)";
constexpr std::size_t kLedgerFilePaths = 6;

// The fallback is copied into a string of its own, so the result does not depend on the lifetime
// of the JSON.
std::string firstTextOr(const Json& result, std::initializer_list<std::string_view> keys,
                   std::string_view fallback) {
    const auto* found = jsonFirstText(result, keys);
    return found ? *found : std::string(fallback);
}

std::int64_t integerOr(const Json& result, std::initializer_list<std::string_view> keys,
                       std::int64_t fallback = 0) {
    return jsonFirstInteger(result, keys).value_or(fallback);
}

// Subtraction overflows only when the operands differ in sign, so the sign of b tells the
// direction: taking -1 from the largest value stays at the largest, taking 1 from the smallest
// stays at the smallest.
std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
}

// The hash inside the fingerprint object wins over the flat "prefixHash" member, which is read
// when the object or its hash is absent.
std::string prefixHash(const Json& result) {
    if (const auto* fingerprint = jsonMember(result, "prefixFingerprint"))
        if (const auto* hash = jsonFirstText(*fingerprint, {"combined_hash", "combinedHash"}))
            return *hash;
    return firstTextOr(result, {"prefixHash"}, "n/a");
}

// The list under `key` when every entry is a text; empty otherwise.
std::vector<std::string> textList(const Json& result, std::string_view key) {
    return jsonTextList(jsonMember(result, key)).value_or(std::vector<std::string>{});
}

// The "path" texts of the first entries of a receipt's file list.
std::vector<std::string> ledgerPaths(const Json& receipt) {
    std::vector<std::string> paths;
    for (const auto key : {"file_changes", "fileChanges"}) {
        const auto* list = jsonArray(receipt, key);
        // An empty list, or one holding anything but objects, is passed over so that the other
        // spelling of the key gets its turn. The first usable list ends the search, and the two
        // are not merged.
        if (!list || list->empty() ||
            !std::all_of(list->begin(), list->end(), [](const Json& e) { return e.is_object(); }))
            continue;
        // The limit is on entries looked at, not on paths found: with 8 entries of which the
        // second has no path, 5 paths result.
        const auto shown = std::min(list->size(), kLedgerFilePaths);
        for (std::size_t i = 0; i < shown; ++i)
            if (const auto* path = jsonText((*list)[i], "path")) paths.push_back(*path);
        break;
    }
    return paths;
}

} // namespace

std::string RequestPreviewFormatter::format(const Json& result, std::string_view localeName) {
    const auto grouped = [localeName](std::int64_t value) {
        return formatGroupedInteger(value, localeName);
    };
    const auto schema = firstTextOr(result, {"schema"}, "vaveviv.request_manifest/v1");
    const auto model = firstTextOr(result, {"model"}, "unknown");
    const auto posture = firstTextOr(result, {"posture"}, "auto-review");
    const auto status = firstTextOr(result, {"prefixStatus", "prefix_status"}, "pinned_initial");
    const auto canonical = integerOr(result, {"canonicalBodyBytes", "total_canonical_bytes"});
    const auto system = integerOr(result, {"systemBytes"});
    const auto tools = integerOr(result, {"toolSchemaBytes"});
    const auto history = integerOr(result, {"historyBytes"});
    const auto framing = integerOr(result, {"jsonFramingBytes"});
    const auto estimated = integerOr(result, {"estimatedInputTokens", "estimated_input_tokens"});
    const auto window = integerOr(result, {"contextWindowTokens", "context_window_tokens"});
    // A headroom in the reply is taken as it is. Otherwise it is the window less the estimate,
    // 200000 - 50000 = 150000, and it turns negative when the estimate exceeds the window.
    const auto headroom = jsonFirstInteger(result, {"headroomTokens", "signed_headroom_tokens"})
                              .value_or(saturatingSubtract(window, estimated));
    const auto activeTools = textList(result, "activeTools");
    // The listed names decide the count; the separate number is read when no names came, and then
    // the list of names further down is left out too.
    const auto toolCount = activeTools.empty() ? integerOr(result, {"active_tool_count"})
                                               : static_cast<std::int64_t>(activeTools.size());
    const auto messages = integerOr(result, {"messageCount"});

    std::string text = "Outbound Request Manifest (" + schema + ")\n";
    text += "Model: " + model + "  ·  Posture: " + posture +
            "  ·  Messages: " + formatInteger(messages) + "\n";
    text += "KV-Cache Prefix: fnv1a:" + prefixHash(result) + " (" + status + ")\n";
    text += "Canonical Payload: " + formatByteCount(canonical) + " (" + grouped(canonical) +
            " exact bytes)\n";
    text += "  • System Prefix [KV-PINNED]: " + grouped(system) + " B\n";
    text += "  • Tool Schemas  [KV-PINNED]: " + grouped(tools) + " B (" + formatInteger(toolCount) +
            " active tools)\n";
    text += "  • Conversation History     : " + grouped(history) + " B\n";
    text += "  • JSON Envelope Framing    : " + grouped(framing) + " B\n";
    // The plus is added by hand for zero and above, while a negative number brings its own sign.
    text += "Token Budget: ~" + grouped(estimated) + " / " + grouped(window) +
            " tokens (signed headroom: " + (headroom >= 0 ? "+" : "") + grouped(headroom) + ")";
    if (!activeTools.empty())
        text += "\n\nActive Tool Schemas (" +
                formatInteger(static_cast<std::int64_t>(activeTools.size())) + "):\n  " +
                joined(activeTools, ", ");
    if (const auto* preview = jsonText(result, "redactedSystemPreview");
        preview && !preview->empty())
        text += "\n\nRedacted System Prefix Preview\n" + *preview;
    return text;
}

std::string ReceiptsLedgerFormatter::format(const Json& result) {
    const auto* list = jsonArray(result, "receipts");
    // These point into the reply, which the caller keeps alive for the whole call, so no receipt
    // is copied.
    std::vector<const Json*> receipts;
    if (list)
        for (const auto& entry : *list)
            if (entry.is_object()) receipts.push_back(&entry);
    // A list holding anything but objects is not a list of receipts.
    if (!list || receipts.size() != list->size() || receipts.empty())
        return std::string(kLedgerTitle) +
               "\n\nNo turns have completed in this session yet. Send an instruction to record "
               "verifiable receipts.";

    const auto count = static_cast<std::int64_t>(receipts.size());
    // The title and count form the first block, so the join at the end separates them from the
    // receipts like any other block.
    std::vector<std::string> blocks{std::string(kLedgerTitle) + " · " + formatInteger(count) +
                                    " recent turn" + (count == 1 ? "" : "s")};
    for (const auto* receipt : receipts) {
        const auto presentation = TurnReceiptPresentation::parse(*receipt);
        // A receipt that cannot be parsed gets no block and does not stop the ones after it.
        if (!presentation) continue;
        std::string summary = presentation->summaryText;
        // The phrase would repeat on every row, so it is cut wherever it occurs. The search
        // resumes at the same position because the erase has moved the following text there.
        for (auto at = summary.find("Turn receipt · "); at != std::string::npos;
             at = summary.find("Turn receipt · ", at))
            summary.erase(at, std::string_view("Turn receipt · ").size());
        std::string block =
            "• [" + presentation->turnId + "] " + presentation->postureLabel + " · " + summary;
        if (const auto paths = ledgerPaths(*receipt); !paths.empty())
            block += "\n    Files: " + joined(paths, ", ");
        blocks.push_back(std::move(block));
    }
    return joined(blocks, "\n\n");
}

} // namespace vaveviv::core
