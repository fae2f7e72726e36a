/*
 * Condenses a chat history and a set of instructions into short texts for a small prompt. The
 * build method walks the messages once, pairs tool calls with their results, and cuts what it
 * gathered to the limits of the given scale; ledgerText later prints the resulting steps under a
 * budget of its own. Instructions take a separate path: compact cleans and splits them, asks score
 * for a weight per line, and fills the budget with the best ones. Lengths are counted in
 * graphemes, not bytes. No state is kept between calls apart from the compiled patterns, which are
 * built on first use.
 */
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterDigests.hpp"

#include <algorithm>
#include <numeric>
#include <set>
#include <utility>

#include <unicode/utf8.h>

#include "VavevivCodeCore/foundation/Regex.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterTools.hpp"

namespace vaveviv::core {

namespace {

// The JSON form that signatures and summaries compare; a value the compact writer refuses
// (invalid UTF-8) is written with replacement characters instead, the same way every time.
std::string sortedJson(const Json& value) {
    if (auto text = compactJson(value)) return *text;
    // The default error handler of dump throws on invalid UTF-8; the replace handler keeps this
    // path free of exceptions.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Strings are returned bare, without JSON quotes or escapes, so a summary shows path=a.txt and not
// path="a.txt".
std::string plainText(const Json& value) {
    if (value.is_string()) return value.get<std::string>();
    return sortedJson(value);
}

// A tool call whose result has not been seen yet. The key is the call's id, or the tool's name
// when the call has no id.
struct PendingCall {
    std::string key;
    std::string tool;
    Json arguments;
};

// Failure is judged on the whole folded result, not on the shortened outcome, so a "permission
// denied" that comes after the cut still marks the step as failed. The signature likewise uses the
// full arguments, while the summary may leave some out.
ConversationDigest::Step makeStep(const std::string& tool, const Json& arguments,
                                  std::string_view resultText) {
    const std::string folded = OnDeviceText::collapse(resultText);
    return ConversationDigest::Step{
        tool, ConversationDigest::summarize(arguments),
        OnDeviceText::keepStart(folded, ConversationDigest::kOutcomeLimit),
        ConversationDigest::looksFailed(folded), ConversationDigest::signature(tool, arguments)};
}

// A message without a text role counts as a user message.
std::string lowerRole(const Json& message) {
    const auto* role = jsonText(message, "role");
    return lowercased(role ? std::string_view(*role) : std::string_view("user"));
}

// The lazy quantifier ends a match at the nearest closing fence. A greedy one would also remove
// the prose between two code blocks. A fence that is never closed does not match, so its text
// stays.
const Regex& fencedCode() {
    static const Regex pattern(R"(```[\s\S]*?```)");
    return pattern;
}

const Regex& skillsCatalogue() {
    static const Regex pattern(R"(<available_skills[^>]*>[\s\S]*?</available_skills>)");
    return pattern;
}

const Regex& numberedItem() {
    static const Regex pattern(R"(^\d+[.)]\s)");
    return pattern;
}

// Covers line feed, vertical tab, form feed, carriage return, next line, and the Unicode line and
// paragraph separators.
bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 ||
           c == 0x2029;
}

// Returns views into the given text, so the text must outlive the result. Empty lines are dropped,
// which also makes a carriage return plus line feed act as one break: the empty stretch between
// them is not added.
std::vector<std::string_view> splitDigestLines(std::string_view text) {
    std::vector<std::string_view> lines;
    const auto length = static_cast<int32_t>(text.size());
    int32_t lineStart = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t at = i;
        UChar32 c;
        c = nextCodePoint(text, i);
        // A negative code point marks invalid UTF-8; it stays part of the current line and does
        // not split it.
        if (c >= 0 && isLineBreak(c)) {
            if (at > lineStart)
                lines.push_back(text.substr(static_cast<std::size_t>(lineStart),
                                            static_cast<std::size_t>(at - lineStart)));
            lineStart = i;
        }
    }
    if (length > lineStart) lines.push_back(text.substr(static_cast<std::size_t>(lineStart)));
    return lines;
}

// Written in upper case because score searches an upper-cased copy of the line; a lower-case entry
// here would not match.
constexpr std::array<std::string_view, 12> kEmphasisWords = {
    "MUST",     "NEVER",    "ALWAYS", "DO NOT",    "DON'T",      "IMPORTANT",
    "CRITICAL", "REQUIRED", "ONLY",   "FORBIDDEN", "SHOULD NOT", "PROHIBITED",
};

} // namespace

// Content that is neither a string nor an array gives an empty string. In an array, "text" wins
// over "input_text" when a part has both, and parts with neither are skipped.
std::string ConversationDigest::extractText(const Json* content) {
    if (const auto* text = jsonText(content)) return *text;
    const auto* parts = jsonArray(content);
    if (parts == nullptr) return {};
    std::vector<std::string> pieces;
    for (const auto& part : *parts) {
        if (const auto* text = jsonText(part, "text"))
            pieces.push_back(*text);
        else if (const auto* input = jsonText(part, "input_text"))
            pieces.push_back(*input);
    }
    return joined(pieces, "\n");
}

std::string ConversationDigest::signature(std::string_view tool, const Json& arguments) {
    return std::string(tool) + sortedJson(arguments);
}

std::string ConversationDigest::summarize(const Json& arguments) {
    const auto* object = jsonObject(&arguments);
    if (object == nullptr) return {};
    std::vector<std::string> pieces;
    for (const auto& [key, value] : *object) {
        if (pieces.size() == kSummaryKeys) break;
        // Only string values are replaced by their length, for example <1200 chars>. A number or
        // object under a bulk name is shown like other values, cut to the value limit.
        if (AgentTool::isBulkArgName(key) && value.is_string()) {
            pieces.push_back(key + "=<" +
                             std::to_string(graphemeCount(value.get_ref<const std::string&>())) +
                             " chars>");
            continue;
        }
        pieces.push_back(
            key + "=" +
            OnDeviceText::keepStart(OnDeviceText::collapse(plainText(value)), kSummaryValueLimit));
    }
    return joined(pieces, ", ");
}

// A text heuristic: "error" counts only at the very start, the other words anywhere, all without
// regard to case. "Build failed" matches, while "no errors" does not.
bool ConversationDigest::looksFailed(std::string_view text) {
    const std::string lower = lowercased(text);
    if (lower.starts_with("error")) return true;
    for (std::string_view word : {"enoent", "failed", "not found", "permission denied"})
        if (lower.find(word) != std::string::npos) return true;
    return false;
}

// Works in two phases: the loop collects complete texts and steps, and the budgets are applied
// only afterwards. That way the number of omitted steps is known and the latest entries are the
// ones kept.
ConversationDigest ConversationDigest::build(const Json::array_t& messages,
                                             const AgentScale& scale) {
    std::vector<std::string> userTexts;
    std::vector<Step> allSteps;
    // Calls still waiting for their result, in the order in which they were made.
    std::vector<PendingCall> pending;
    std::optional<std::string> note;
    std::optional<LastResult> last;
    std::string lastRole;

    for (const auto& message : messages) {
        const std::string role = lowerRole(message);
        // Set for each message whatever its role, so endsWithToolResult is true only when the very
        // last message is a tool result.
        lastRole = role;
        const std::string text = extractText(jsonMember(message, "content"));
        if (role == "user") {
            if (!text.empty()) {
                userTexts.push_back(text);
                // A new user message makes the earlier assistant text stale. The note that
                // survives is therefore the last assistant text after the last non-empty user
                // message.
                note.reset();
            }
        } else if (role == "assistant") {
            const auto* calls = jsonArray(message, "tool_calls");
            // One entry that is not an object discards the whole call list of this message, but
            // its text is still used as the note.
            const bool allObjects =
                calls != nullptr && std::all_of(calls->begin(), calls->end(),
                                                [](const Json& c) { return c.is_object(); });
            if (allObjects) {
                for (const auto& call : *calls) {
                    const auto* function = jsonMember(call, "function");
                    const auto* name = function ? jsonText(*function, "name") : nullptr;
                    if (function == nullptr || !function->is_object() || name == nullptr) continue;
                    const auto* argumentText = jsonText(*function, "arguments");
                    // With exceptions turned off, malformed text gives a discarded value, which is
                    // not an object and so becomes an empty object below. The call is still
                    // recorded, just without arguments.
                    Json arguments = Json::parse(argumentText ? *argumentText : std::string("{}"),
                                                 nullptr, false);
                    if (!arguments.is_object()) arguments = Json::object();
                    const auto* id = jsonText(call, "id");
                    std::string key = id ? *id : *name;
                    // A newer call replaces an unanswered one with the same key, so a key is
                    // pending at most once. The replaced call leaves no step behind.
                    std::erase_if(pending, [&](const PendingCall& p) { return p.key == key; });
                    pending.push_back(PendingCall{std::move(key), *name, std::move(arguments)});
                }
            }
            if (!text.empty()) note = text;
        } else if (role == "tool") {
            const auto* callId = jsonText(message, "tool_call_id");
            const auto* name = jsonText(message, "name");
            const std::string byId = callId ? *callId : std::string();
            const std::string byName = name ? *name : std::string();
            auto match = std::find_if(pending.begin(), pending.end(),
                                      [&](const PendingCall& p) { return p.key == byId; });
            // Calls without an id are stored under their tool name, so the name is tried when the
            // id finds nothing.
            if (match == pending.end())
                match = std::find_if(pending.begin(), pending.end(),
                                     [&](const PendingCall& p) { return p.key == byName; });
            // A result that matches no call still becomes a step, with the message's own name or
            // "tool" and with empty arguments.
            std::string tool = name ? *name : std::string("tool");
            Json arguments = Json::object();
            if (match != pending.end()) {
                tool = match->tool;
                arguments = std::move(match->arguments);
                // Must come after the tool and arguments have been taken, since erasing
                // invalidates the iterator.
                pending.erase(match);
            }
            allSteps.push_back(makeStep(tool, arguments, text));
            last = LastResult{tool, text};
        }
    }
    // Calls that never got a result are added last, even when later calls were answered, and count
    // as failed. A single one is enough to make lastStepFailed true.
    for (const auto& call : pending) {
        Step step{call.tool, summarize(call.arguments), "no result", true,
                  signature(call.tool, call.arguments)};
        allSteps.push_back(std::move(step));
    }

    ConversationDigest digest;
    if (!userTexts.empty()) digest.goal = OnDeviceText::keepStart(userTexts.front(), scale.goal);
    // With a single user message the goal already holds it. The goal keeps the start of the first
    // message, the latest request the end of the last one.
    if (userTexts.size() >= 2)
        digest.latestRequest = OnDeviceText::keepEnd(userTexts.back(), scale.latestRequest);
    // With 11 steps and a scale that keeps 8, the digest holds the last 8 and omits 3. The lower
    // bound of 2 holds even if a scale asks for fewer.
    const std::size_t kept = std::min(allSteps.size(), std::max<std::size_t>(scale.stepsKept, 2));
    digest.omittedSteps = allSteps.size() - kept;
    digest.steps.assign(std::make_move_iterator(allSteps.end() - static_cast<std::ptrdiff_t>(kept)),
                        std::make_move_iterator(allSteps.end()));
    if (last)
        digest.lastResult =
            LastResult{last->tool, OnDeviceText::keepStart(last->text, scale.lastResult)};
    if (note) digest.assistantNote = OnDeviceText::keepEnd(*note, kAssistantNoteLimit);
    digest.endsWithToolResult = lastRole == "tool";
    digest.lastStepFailed = !digest.steps.empty() && digest.steps.back().failed;
    return digest;
}

std::string ConversationDigest::ledgerText(std::size_t budget) const {
    std::vector<std::string> lines;
    if (omittedSteps >= 1)
        lines.push_back("(" + std::to_string(omittedSteps) + " earlier steps omitted)");
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        // Numbers count from the start of the conversation: after 3 omitted steps the first line
        // shown is number 4. Dropping lines below does not renumber the rest.
        lines.push_back(std::to_string(omittedSteps + i + 1) + ". " + step.tool + "(" +
                        step.argsSummary + ") \u2192 " + (step.failed ? "FAILED: " : "") +
                        step.outcome);
    }
    if (lines.empty()) return {};
    std::vector<std::size_t> counts;
    for (const auto& line : lines) counts.push_back(graphemeCount(line));
    std::size_t first = 0;
    std::size_t total =
        std::accumulate(counts.begin(), counts.end(), std::size_t{0}) + lines.size() - 1;
    // The total includes one newline between lines. Lines of 50, 60 and 70 need 182; with a budget
    // of 140, dropping the first subtracts 51 and leaves 131. The note about omitted steps is the
    // first line, so it goes first.
    while (total > budget && lines.size() - first > 1) {
        total -= counts[first] + 1;
        ++first;
    }
    std::vector<std::string> kept(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
    // The last remaining line is cut from the front, which preserves the outcome at its end.
    if (kept.size() == 1) return OnDeviceText::keepEnd(kept.front(), budget);
    return joined(kept, "\n");
}

double InstructionDigest::score(std::string_view line, std::size_t position) {
    double score = 0;
    // The first six lines get a bonus falling from 6 to 1. A heading with "must" at position 0
    // scores 6 + 4 + 3 = 13.
    if (position <= 5) score += static_cast<double>(6 - position);
    if (line.starts_with("#")) score += 4;
    const std::string upper = uppercased(line);
    // Each word adds its points once per line, however often it occurs, but different words add
    // up.
    for (auto word : kEmphasisWords)
        if (upper.find(word) != std::string::npos) score += 3;
    if (line.starts_with("- ") || line.starts_with("* ") || numberedItem().findFirst(line))
        score += 1;
    if (!hasAtMostGraphemes(line, 160)) score -= 1.5;
    const std::string lower = lowercased(line);
    if (lower.starts_with("example") || lower.starts_with("for example") ||
        lower.find("e.g.") != std::string::npos)
        score -= 2;
    return score;
}

std::string InstructionDigest::compact(std::string_view text, std::size_t budget) {
    // Code blocks go first, so a catalogue quoted inside one disappears with it.
    const std::string stripped = skillsCatalogue().removeAll(fencedCode().removeAll(text));
    std::vector<std::string> lines;
    std::set<std::string> seen;
    for (auto raw : splitDigestLines(stripped)) {
        std::string line = OnDeviceText::collapse(raw);
        // Duplicates are compared without regard to case and before shortening, so two long lines
        // that differ only near their end both stay.
        if (line.empty() || !seen.insert(lowercased(line)).second) continue;
        lines.push_back(OnDeviceText::keepStart(line, kLineLimit));
    }
    if (lines.empty()) return {};
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (const auto& line : lines) {
        // The extra one stands for the newline after the line.
        sizes.push_back(graphemeCount(line) + 1);
        total += sizes.back();
    }
    if (total <= budget) return joined(lines, "\n");

    std::vector<std::pair<double, std::size_t>> ranked;
    // Positions refer to the cleaned list, so removed code, blanks and duplicates do not use up
    // the early-line bonus.
    for (std::size_t i = 0; i < lines.size(); ++i) ranked.emplace_back(score(lines[i], i), i);
    // The stable sort leaves equal scores in input order, so the earlier line gets the space
    // first.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<bool> chosen(lines.size(), false);
    // The first line is taken whatever its score or size, and its size is charged before the
    // others compete.
    chosen[0] = true;
    std::size_t used = sizes[0];
    for (const auto& [weight, index] : ranked) {
        if (chosen[index]) continue;
        // A line that does not fit is passed over, and a shorter one with a lower score may still
        // be taken. Lines scoring zero or less stay out even when space remains.
        if (used + sizes[index] <= budget && weight > 0) {
            chosen[index] = true;
            used += sizes[index];
        }
    }
    std::vector<std::string> kept;
    // Walking by index restores the input order that the ranking changed.
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (chosen[i]) kept.push_back(std::move(lines[i]));
    return joined(kept, "\n");
}

} // namespace vaveviv::core
