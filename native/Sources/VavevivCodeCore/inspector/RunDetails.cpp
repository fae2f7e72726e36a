/*
 * Writes one recorded run as a page of text sections, each parted from the next by a blank line,
 * and picks out its links to related evidence. RunDetails::make() draws on three places in the
 * reply: the run itself, the optional insight about it and the facts beside them. A part of the
 * wrong shape counts as absent, so its sections are left out or get a fallback sentence and the
 * page is still built. Links are stricter: one bad field drops the whole link.
 */
#include "VavevivCodeCore/inspector/RunDetails.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/walkthrough/WorkspaceVerification.hpp"

namespace vaveviv::core {
namespace {

// Treats an empty text like a missing one, so that no heading appears above an empty body.
const std::string* nonEmptyText(const Json& object, std::string_view key) {
    const auto* text = jsonText(object, key);
    return text && !text->empty() ? text : nullptr;
}

// A verdict other than the two named ones, including an unknown word, gets the cautious last text.
std::string savedStateVerdict(const std::string& verdict) {
    if (verdict == "verified")
        return "Saved content matches its recorded checksum. This does not verify project files "
               "or tests.";
    if (verdict == "legacy")
        return "Older record: no content checksum was recorded. The saved instruction remains "
               "available.";
    return "Saved content could not be verified. Preserve the workspace data and review Saved "
           "State before relying on this evidence.";
}

// A state such as "in_progress" is passed on as "in progress" for capitalizing. The time is left
// out when the run has none or `created` is an empty function.
std::string statusLine(const Json& run, const DateTimeFormatter& created) {
    const auto* state = jsonText(run, "state");
    std::string words = state ? *state : std::string("Unknown");
    std::ranges::replace(words, '_', ' ');
    auto line = capitalizedWords(words);
    if (const auto at = jsonNumber(run, "createdAt"); at && created) line += " · " + created(*at);
    return line;
}

} // namespace

std::optional<RunDetails::Related::Kind> RunDetails::Related::kindNamed(std::string_view name) {
    if (name == "activity") return Kind::activity;
    if (name == "run") return Kind::run;
    if (name == "checkpoint") return Kind::checkpoint;
    return std::nullopt;
}

std::optional<RunDetails::Related> RunDetails::Related::make(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto* kindName = jsonText(value, "kind");
    if (!kindName) return std::nullopt;
    const auto kind = kindNamed(*kindName);
    if (!kind) return std::nullopt;
    const auto* id = jsonText(value, "id");
    // The id is limited in bytes but the label in graphemes, so 80 accented letters still fit
    // although they take more than 80 bytes.
    if (!id || id->empty() || id->size() > kMaxIdBytes) return std::nullopt;
    const auto* label = jsonText(value, "label");
    if (!label || label->empty() || !hasAtMostGraphemes(*label, kMaxLabelCharacters))
        return std::nullopt;
    return Related{*kind, *id, *label};
}

RunDetails RunDetails::make(const Json& reply, const DateTimeFormatter& created) {
    // Static because `run` and `facts` are references that may be bound to it; lookups in it find
    // no member, which leads to the fallbacks below.
    static const Json kEmpty = Json::object();
    const Json* runValue = reply.is_object() ? jsonMember(reply, "run") : nullptr;
    const Json& run = runValue && runValue->is_object() ? *runValue : kEmpty;
    const Json* insightValue = reply.is_object() ? jsonMember(reply, "insight") : nullptr;
    const Json* insight = insightValue && insightValue->is_object() ? insightValue : nullptr;
    const Json& facts = reply.is_object() ? reply : kEmpty;

    std::vector<std::string> sections;
    const auto section = [&](std::string_view heading, const std::string& body) {
        sections.push_back(std::string(heading) + "\n" + body);
    };
    sections.push_back(statusLine(run, created));
    if (insight) {
        if (const auto* outcome = jsonText(*insight, "outcome")) sections.push_back(*outcome);
        if (const auto* next = jsonText(*insight, "nextStep")) section("Next step", *next);
    }
    // The insight's own wording wins; without it the label is worked out from the run.
    const auto* checks = insight ? jsonText(*insight, "checks") : nullptr;
    section("Project checks", checks ? *checks : WorkspaceVerificationPresentation::label(run));
    if (insight)
        if (const auto* coverage = jsonText(*insight, "coverage"))
            section("Recorded evidence", *coverage);
    if (const auto* evidence = jsonText(facts, "storedEvidence"))
        section("Saved state", savedStateVerdict(*evidence));
    // The warnings form one section without a heading, one warning to a line.
    if (insight)
        if (const auto warnings = jsonTextList(jsonMember(*insight, "warnings"));
            warnings && !warnings->empty())
            sections.push_back(joined(*warnings, "\n"));
    if (const auto* detail = nonEmptyText(run, "checkpointError"))
        section("Checkpoint detail", *detail);
    const auto* instruction = jsonText(run, "text");
    // Unlike the optional parts around it, the instruction keeps its section even when the reply
    // has none.
    section("Instruction", instruction ? *instruction : std::string("Instruction unavailable."));
    if (const auto* response = nonEmptyText(run, "response")) section("Result", *response);
    if (const auto* error = nonEmptyText(run, "error")) section("Error", *error);

    RunDetails details;
    details.outputAvailable = jsonBool(facts, "outputAvailable").value_or(false);
    // A message from the engine replaces the standard sentence but leaves `outputAvailable` as the
    // flag set it.
    if (const auto* message = jsonText(facts, "outputMessage"))
        sections.push_back(*message);
    else
        sections.push_back(details.outputAvailable ? "Recorded output is available."
                                                   : "No output was recorded for this run.");
    details.text = joined(sections, "\n\n");

    if (const auto* related = jsonArray(facts, "related")) {
        // The limit applies to the entries looked at, not to those accepted: of six entries with
        // the second malformed, the first four are tried and three links result.
        const auto considered = std::min(related->size(), kMaxRelated);
        for (std::size_t i = 0; i < considered; ++i)
            if (auto link = Related::make((*related)[i])) details.related.push_back(*link);
    }
    return details;
}

} // namespace vaveviv::core
