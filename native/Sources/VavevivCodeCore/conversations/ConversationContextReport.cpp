/*
 * Turns a JSON reply about a conversation's context into a plain-text report with a caption,
 * titles the related menu links, and checks pages of a history text that is read piece by piece.
 * ConversationContextDetails::make validates the fields the report depends on before it writes
 * anything, then builds the sections in heading order and joins them with blank lines. The routing
 * section is optional: when its own fields fail, the report simply goes without it. The small
 * readers treat a value of the wrong type or out of bounds as absent and do not correct it.
 * Nothing is kept between calls.
 */
#include "VavevivCodeCore/conversations/ConversationContextReport.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/StrictFields.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

using Details = ConversationContextDetails;

// Accepts 0 up to and including `max`. A value outside is refused, not clamped, so a wrong number
// never shows up as a plausible one.
std::optional<std::int64_t> reportCount(const Json& reply, std::string_view key,
                                  std::int64_t max = Details::kMaxCount) {
    const auto value = jsonInteger(reply, key);
    if (!value || *value < 0 || *value > max) return std::nullopt;
    return value;
}

// The first key whose value is a count in bounds; the second is read only when the first is
// missing or fails its type or bounds.
std::optional<std::int64_t> firstCount(const Json& reply, std::string_view first,
                                       std::string_view second) {
    if (auto value = reportCount(reply, first)) return value;
    return reportCount(reply, second);
}

// The second key is read only when the first holds no text. An empty first text counts as found:
// "" under `prefixStatus` hides `cachePinStatus`, and the caller then leaves the status out.
std::string firstText(const Json& reply, std::string_view first, std::string_view second) {
    if (const auto* text = jsonText(reply, first)) return *text;
    if (const auto* text = jsonText(reply, second)) return *text;
    return {};
}

// Picks an ending, not a whole word, and callers may put the verb into it: " is" or "s are". Only
// exactly 1 takes `one`; 0 takes `many`.
std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
    return std::string(n == 1 ? one : many);
}

// The match is exact and case-sensitive. A profile not listed here removes the whole routing
// section, so a new profile has to be added before its report can show one.
bool isPromptProfile(std::string_view profile) {
    return profile == "standard" || profile == "compact" || profile == "swarm_specialist" ||
           profile == "side_question";
}

// Profile and both tool counts are required, and more active than total tools is a contradiction
// that voids the section. The lines after the tool count are each optional and are skipped when
// their values are missing.
std::optional<std::string> routingSection(const Json& reply,
                                          const GroupedIntegerFormatter& grouped) {
    const auto* profile = jsonText(reply, "promptProfile");
    const auto active = reportCount(reply, "activeTools");
    const auto total = reportCount(reply, "totalTools");
    if (!profile || !isPromptProfile(*profile) || !active || !total || *active > *total)
        return std::nullopt;
    std::vector<std::string> lines;
    std::string line = "Profile: " + *profile;
    if (const auto* hash = jsonText(reply, "cachePrefixHash"); hash && !hash->empty())
        line += " · prefix fnv1a:" + *hash;
    if (const auto status = firstText(reply, "prefixStatus", "cachePinStatus"); !status.empty())
        line += " (" + status + ")";
    lines.push_back(line + ".");

    line = formatInteger(*active) + " of " + formatInteger(*total) + " tools active";
    // 12 active of 15 reads "12 of 15 tools active (3 specialist tools loaded on demand)." The
    // check above keeps the difference positive here.
    if (*active != *total) {
        const auto d = *total - *active;
        line += " (" + formatInteger(d) + " specialist tool" + plural(d, "", "s") +
                " loaded on demand)";
    }
    lines.push_back(line + ".");

    if (const auto posture = firstText(reply, "postureLabel", "posture"); !posture.empty())
        lines.push_back("Execution posture: " + posture + ".");

    const auto used = firstCount(reply, "usedInputTokens", "estimatedTokens");
    const auto window = firstCount(reply, "contextWindowTokens", "contextWindow");
    // A window of 0 counts as unknown and drops the line.
    if (used && window && *window != 0) {
        // The reply's own headroom wins and may be negative, so it is read without reportCount's
        // bounds. Otherwise it is computed: 9000 used of 8000 gives -1000. Both operands are
        // bounded counts of zero or more, so the subtraction cannot overflow. The plus sign is
        // added by hand for zero and above; a negative number brings its own sign.
        const auto headroom = jsonInteger(reply, "headroomTokens").value_or(*window - *used);
        lines.push_back("Context budget: ~" + grouped(*used) + " / " + grouped(*window) +
                        " tokens (headroom: " + (headroom >= 0 ? "+" : "") + grouped(headroom) +
                        ").");
    }

    if (const auto* billing = jsonText(reply, "billingDisplay"); billing && !billing->empty())
        lines.push_back("Session metering: " + *billing + ".");

    // Writes at most `shown` entries and gives no hint of the rest: with a limit of 3, a list of
    // five shows its first three. The std::min keeps the end iterator inside shorter lists. A
    // missing or empty list adds no line.
    const auto listLine = [&](std::string_view key, std::size_t shown, std::string_view prefix,
                              std::string_view separator) {
        const auto list = jsonTextList(jsonMember(reply, key));
        if (!list || list->empty()) return;
        std::vector<std::string> first(
            list->begin(),
            list->begin() + static_cast<std::ptrdiff_t>(std::min(shown, list->size())));
        lines.push_back(std::string(prefix) + joined(first, separator) + ".");
    };
    listLine("governanceSources", Details::kShownGovernanceSources, "Governance rules: ", ", ");
    listLine("governanceWarnings", Details::kShownGovernanceWarnings, "Quarantined rules: ", "; ");
    return std::string(Details::headings[3]) + "\n" + joined(lines, "\n");
}

} // namespace

// Gives nothing unless every required field is present and in bounds, so a partial report is never
// shown. The reply must also name the conversation asked for, which keeps another conversation's
// numbers out, and it cannot claim more summaries than messages.
std::optional<ConversationContextDetails> ConversationContextDetails::make(
    const Json& reply, std::string_view conversation, const DateTimeFormatter& format,
    const GroupedIntegerFormatter& grouped) {
    const auto* named = jsonText(reply, "conversation");
    const auto messages = reportCount(reply, "activeMessages");
    const auto summaries = reportCount(reply, "rollingSummaries");
    const auto memories = reportCount(reply, "savedMemories");
    const auto queued = reportCount(reply, "queued", kMaxQueued);
    const auto working = jsonBool(reply, "working");
    const auto observed = jsonNumber(reply, "observedAt");
    if (!named || *named != conversation || !messages || !summaries || !memories || !queued ||
        !working || !observed || !isReportTime(*observed) || *summaries > *messages)
        return std::nullopt;

    std::vector<std::string> sections;
    std::string history = std::string(headings[0]) + "\n";
    if (*messages > 0)
        history += grouped(*messages) + " active message" + plural(*messages, "", "s") +
                   " retained for future instructions.";
    else
        history += "No conversation messages yet. Send an instruction to begin.";
    history += "\n";
    // The endings carry the verb: "1 rolling summary covers", "2 rolling summaries cover".
    if (*summaries > 0)
        history += grouped(*summaries) + " rolling summar" +
                   plural(*summaries, "y covers", "ies cover") +
                   " older messages. Summaries are abbreviated records.";
    else
        history += "No rolling summary in this history.";
    sections.push_back(std::move(history));

    std::string memory = std::string(headings[1]) + "\n";
    if (*memories > 0)
        memory += grouped(*memories) + " saved memor" + plural(*memories, "y", "ies") +
                  " available to future instructions in this conversation.";
    else
        memory += "No saved facts or preferences. Open Conversation Memory to add something ZIVI "
                  "should remember.";
    sections.push_back(std::move(memory));

    std::string work = std::string(headings[2]) + "\n";
    work += *working ? "ZIVI is working. Context may change as the instruction proceeds."
                     : "No instruction is running.";
    if (*queued > 0)
        work += " " + formatInteger(*queued) + " instruction" + plural(*queued, " is", "s are") +
                " queued.";
    else
        work += " No queued instructions.";
    sections.push_back(std::move(work));

    // Headings are picked by fixed index, so leaving this section out moves from headings[2]
    // straight to headings[4] without shifting the later titles.
    if (auto routing = routingSection(reply, grouped)) sections.push_back(std::move(*routing));
    sections.push_back(std::string(headings[4]) +
                       "\nRetained history and memory for this conversation. Other instructions, "
                       "skills, files and tools are included as ZIVI prepares a request.");
    sections.push_back(std::string(headings[5]) +
                       "\nUse Open… for retained history, memory, saved state, recorded runs, "
                       "request preview, turn receipts and checkpoints. Reload updates this "
                       "snapshot.");

    ConversationContextDetails details;
    details.text = joined(sections, "\n\n");
    // observedAt passed isReportTime above, so the formatter only gets a time within the report's
    // range.
    details.caption = "Observed " + format(*observed) + " · Reload to update";
    return details;
}

std::string_view menuTitle(ConversationContextLink link) {
    // There is no default case, so a compiler that checks enum switches can point out a new link
    // without a title. The return after the switch covers a value outside the enum.
    switch (link) {
    case ConversationContextLink::history: return "Retained History";
    case ConversationContextLink::memory: return "Conversation Memory…";
    case ConversationContextLink::savedState: return "Saved State";
    case ConversationContextLink::runs: return "Recorded Runs";
    case ConversationContextLink::checkpoints: return "Checkpoints";
    case ConversationContextLink::requestPreview: return "Outbound Request Preview";
    case ConversationContextLink::receipts: return "Turn Receipts Ledger";
    }
    return {};
}

namespace ContextHistoryPage {

// Checks the shape only: 36 characters grouped 8-4-4-4-12, with dashes at indexes 8, 13, 18 and 23
// and hex digits of either case elsewhere. Version and variant digits are not looked at.
bool isUuidText(std::string_view text) {
    static constexpr std::array<std::size_t, 4> kDashes = {8, 13, 18, 23};
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (std::ranges::find(kDashes, i) != kDashes.end()) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// Checks a page against what was asked for: the conversation, the offset it was read from and,
// when given, the revision of the pages before it. Comparing revisions keeps pieces of two
// different texts from being joined. The revision must match exactly, including letter case.
bool isValid(const Json& page, std::string_view conversation, std::int64_t offset,
             const std::optional<std::string>& revision) {
    const auto* named = jsonText(page, "conversation");
    if (!named || *named != conversation) return false;
    const auto* pageRevision = jsonText(page, "revision");
    if (!pageRevision || !isUuidText(*pageRevision) || (revision && *pageRevision != *revision))
        return false;
    const auto observed = jsonNumber(page, "observedAt");
    // isReportTime accepts negative zero, which compares equal to zero.
    if (!observed || !isReportTime(*observed)) return false;
    const auto* text = jsonText(page, "text");
    if (!text || text->size() > kMaxTextBytes) return false;
    const auto size = jsonInteger(page, "size");
    if (!size || *size < 0 || *size > kMaxSize) return false;
    const auto next = jsonInteger(page, "nextOffset");
    // Establishes 0 <= offset <= next <= size, which the checks below rely on.
    if (offset < 0 || !next || *next < offset || *next > *size) return false;
    const auto more = jsonBool(page, "more");
    // `more` has to agree with the numbers: true exactly when the page ends before the full size.
    if (!more || *more != (*next < *size)) return false;
    // With size 0 the checks above leave only offset 0, next 0 and no more pages. The length rule
    // is skipped, so such a page may still carry text within the byte limit.
    if (*size == 0) return true;
    // Offsets count bytes, not characters. From offset 100, a 50-byte text must give next 150. The
    // difference is not negative here, so the cast keeps its value.
    if (static_cast<std::size_t>(*next - offset) != text->size()) return false;
    // A page that promises more must move forward; otherwise a reader following nextOffset would
    // ask for the same offset forever.
    return !*more || *next > offset;
}

} // namespace ContextHistoryPage

} // namespace vaveviv::core
