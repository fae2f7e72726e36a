/*
 * Builds the texts that the agent sends to the model: instructions and prompts for choosing an
 * action, filling arguments, checking completion and writing the reply. Conversation state comes
 * in as a finished digest, and system rules are gathered and compacted by rules before they are
 * placed in a prompt. The decision prompt is the common base: the verifier and answer prompts are
 * made from it by exchanging its closing line. The functions work on their arguments alone and
 * call no model.
 */
#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterRunner.hpp"
#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"

namespace vaveviv::core {

namespace {

// The decision prompt ends with this line, and the verifier and answer prompts find and replace it
// by its exact text. Use the constant in all these places; a separately worded copy would leave
// the wrong request in the prompt.
constexpr std::string_view kDecideLine = "Decide the next action.";
constexpr std::string_view kWriteReplyLine = "Write your reply.";
constexpr std::string_view kVerificationQuestion =
    "Has every part of the goal been completed successfully by the steps above? Answer true only "
    "if each requested item has a successful step; answer false if anything is still missing or "
    "failed.";

// Empty blocks are skipped along with their separator, so callers can pass an optional section as
// an empty string without leaving a gap.
std::string joinBlocks(const std::vector<std::string>& blocks, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& block : blocks) {
        if (block.empty()) continue;
        if (!first) out.append(separator);
        out.append(block);
        first = false;
    }
    return out;
}

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since an empty one matches everywhere
// and the loop would not end.
std::string replacedEverywhere(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Without rules the heading is left out too, and joinBlocks then drops the whole section.
std::string rulesBlock(const std::string& rules) {
    return rules.empty() ? std::string() : "Operating rules:\n" + rules;
}

} // namespace

std::vector<AgentTool> OnDeviceAgentRunner::orderedTools(std::vector<AgentTool> tools) {
    // Lower priority values come first, and tools of equal priority keep their given order. The
    // order matters because a catalogue keeps only the leading tools that fit its budget.
    std::stable_sort(tools.begin(), tools.end(), [](const AgentTool& a, const AgentTool& b) {
        return toolPriority(a.name) < toolPriority(b.name);
    });
    return tools;
}

// Takes tools from the front until one does not fit, counting a newline for each line. With a
// budget of 100 and lines of 40, 50 and 20, the first two use 41 + 51 = 92 and the third would
// reach 113.
OnDeviceAgentRunner::Catalog OnDeviceAgentRunner::catalog(const std::vector<AgentTool>& tools,
                                                          std::size_t budget) {
    Catalog out;
    std::size_t used = 0;
    for (const auto& tool : tools) {
        const std::string sentence =
            OnDeviceText::firstSentence(tool.description, kCatalogueSentenceLimit);
        std::string line = "- " + tool.name;
        if (!sentence.empty()) line += ": " + sentence;
        const std::size_t size = graphemeCountUpTo(line, budget) + 1;
        // Stops and does not skip ahead, so a shorter tool further down cannot displace one of
        // higher rank. The catalogue is always an unbroken front part of the list.
        if (used + size > budget) break;
        used += size;
        out.entries.push_back(Catalog::Entry{tool.name, std::move(line)});
    }
    return out;
}

// Filters only the printed lines; the entries stay, and contains still finds an excluded name.
std::string OnDeviceAgentRunner::Catalog::lines(const std::set<std::string>& excluded) const {
    std::vector<std::string> kept;
    for (const auto& entry : entries)
        if (!excluded.contains(entry.name)) kept.push_back(entry.line);
    return joinBlocks(kept, "\n");
}

bool OnDeviceAgentRunner::Catalog::contains(std::string_view name) const {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const Entry& entry) { return entry.name == name; });
}

// The id is compared exactly, including case; any other id gets the general text at the end.
std::string OnDeviceAgentRunner::persona(std::string_view model) {
    if (model == "apple-playground-coding")
        return "You are an expert software engineer working in the user's workspace through "
               "tools. Be precise; make real changes with tools instead of describing them.";
    if (model == "apple-playground-fast")
        return "You are a concise assistant working in the user's workspace through tools.";
    return "You are a capable assistant working in the user's workspace through tools.";
}

std::string OnDeviceAgentRunner::decisionInstructions(const std::string& persona,
                                                      const std::string& rules,
                                                      const std::string& catalog) {
    // The answer choice is added here and is not a catalogue entry, so it costs no catalogue
    // budget and is offered even when no tool fits.
    return joinBlocks(
        {persona, rulesBlock(rules), "Tools:\n" + catalog + "\n- answer: reply to the user in text",
         "Pick the single next action. If the goal requires creating, changing or deleting "
         "files, running commands or reading the workspace, pick the matching tool. Pick answer "
         "only when the goal is complete, nothing needs a tool, or you must ask the user a "
         "question."},
        "\n\n");
}

// For a digest with only a goal, the result is the goal block, a blank line and the decide line.
// Each further block appears only when the digest has something for it.
std::string OnDeviceAgentRunner::decisionPrompt(const ConversationDigest& digest,
                                                const std::optional<std::string>& hint) {
    // Built directly rather than through joinBlocks: the goal block stays even when empty.
    std::string out = "Goal:\n" + digest.goal;
    const auto add = [&](const std::string& block) { out += "\n\n" + block; };
    // Compares the shortened texts. A short message that the user simply repeated is therefore
    // shown once.
    if (digest.latestRequest && *digest.latestRequest != digest.goal)
        add("Latest user message:\n" + *digest.latestRequest);
    // Counts omitted steps as well, so the section depends on whether anything happened, not on
    // how many steps were kept.
    if (digest.omittedSteps + digest.steps.size() >= 1)
        add("Steps so far:\n" + digest.ledgerText(kLedgerBudget));
    // The tool result takes precedence over the assistant's note. The note is used when there is
    // no result, and also when the result had no text.
    if (digest.lastResult && !digest.lastResult->text.empty())
        add("Latest result (" + digest.lastResult->tool + "):\n" + digest.lastResult->text);
    else if (digest.assistantNote)
        add("Your last message:\n" + *digest.assistantNote);
    // The hint stands just before the closing line, after the conversation's own content.
    if (hint) add("Note: " + *hint);
    add(std::string(kDecideLine));
    return out;
}

// Called with no problems, this gives the plain instructions; with problems from an earlier
// attempt, it adds them at the end so the model can correct itself.
std::string OnDeviceAgentRunner::fillInstructions(const AgentTool& tool, const std::string& persona,
                                                  const std::string& rules,
                                                  const std::vector<std::string>& problems) {
    std::vector<std::string> lines{persona};
    if (!rules.empty())
        lines.push_back("Operating rules:\n" +
                        InstructionDigest::compact(rules, kNestedRulesBudget));
    lines.push_back("Fill in the arguments for the " + tool.name +
                    " tool: " + OnDeviceText::firstSentence(tool.description, kFillSentenceLimit));
    // Arguments without a description get no line here; they still reach the model through the
    // schema built from the same list.
    for (const auto& spec : tool.args)
        if (!spec.description.empty()) lines.push_back("- " + spec.name + ": " + spec.description);
    lines.push_back("Use exact, complete values (full file content, real paths relative to the "
                    "workspace). Never use placeholders.");
    if (!problems.empty())
        lines.push_back("Your previous attempt was invalid: " + joined(problems, "; ") +
                        ". Fix it.");
    // Single newlines keep this text dense, unlike the other instructions, whose blocks are
    // separated by blank lines.
    return joined(lines, "\n");
}

std::string OnDeviceAgentRunner::verifierInstructions(const std::string& persona,
                                                      const std::string& rules) {
    // Lists no tools, because this call only judges the steps and does not choose an action.
    return joinBlocks(
        {persona,
         rules.empty()
             ? std::string()
             : "Operating rules:\n" + InstructionDigest::compact(rules, kNestedRulesBudget),
         "You are checking progress. Judge only from the goal, the steps so far and the latest "
         "result."},
        "\n\n");
}

std::string OnDeviceAgentRunner::verifierPrompt(const ConversationDigest& digest) {
    // The verifier sees the same goal, steps and result as the decision did, without a hint, and
    // differs only in the closing question.
    return replacedEverywhere(decisionPrompt(digest, std::nullopt), kDecideLine,
                              kVerificationQuestion);
}

AnswerDecision OnDeviceAgentRunner::answerPlan(const std::string& persona, const std::string& rules,
                                               const ConversationDigest& digest,
                                               const std::optional<std::string>& hint) {
    // Only the texts are prepared here; the reply itself is generated by whoever receives the
    // decision. The rules are used as given, without the second compaction done for filling and
    // verifying.
    return AnswerDecision{
        joinBlocks({persona, rulesBlock(rules),
                    "Reply to the user now in plain text or Markdown. Be brief and concrete. "
                    "Report what was actually done based on the steps and results; never claim "
                    "an action that is not in the steps."},
                   "\n\n"),
        replacedEverywhere(decisionPrompt(digest, hint), kDecideLine, kWriteReplyLine)};
}

std::string OnDeviceAgentRunner::rules(const Json::array_t& messages, std::size_t budget) {
    std::vector<std::string> texts;
    for (const auto& message : messages) {
        const auto* role = jsonText(message, "role");
        // A missing role becomes an empty string and the message is skipped. It must not default
        // to "user" or a system role, since only messages explicitly marked as system or developer
        // supply rules.
        const std::string lower = lowercased(role ? std::string_view(*role) : std::string_view());
        if (lower != "system" && lower != "developer") continue;
        std::string text = ConversationDigest::extractText(jsonMember(message, "content"));
        if (!text.empty()) texts.push_back(std::move(text));
    }
    // All texts are compacted together in message order, so repeated lines are removed across
    // messages and the early-line bonus goes to the first message. Without any such message the
    // result is empty, and the prompts leave out their rules section.
    return InstructionDigest::compact(joinBlocks(texts, "\n\n"), budget);
}

} // namespace vaveviv::core
