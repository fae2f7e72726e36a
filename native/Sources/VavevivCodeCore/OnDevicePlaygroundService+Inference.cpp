// Prompt assembly: a chat-completion request condensed into one instructions text and one
// prompt, since the local model's session takes those rather than a message list.

#include "VavevivCodeCore/OnDevicePlaygroundService+Inference.hpp"

#include <algorithm>

#include "VavevivCodeCore/OnDeviceAgentAdapter+Tools.hpp"
#include "VavevivCodeCore/Text.hpp"

namespace vaveviv::core {

namespace {

constexpr std::string_view kDefaultModel = "apple-foundation-model";
constexpr std::string_view kDefaultInstructions =
    "You are a helpful, accurate coding and workspace assistant on Linux.";
constexpr std::string_view kImageModel = "apple-image-playground";
constexpr std::string_view kRespondLine = "\n\nRespond as Assistant:";
constexpr std::size_t kMaxPromptTools = 14;
constexpr std::size_t kToolResultLimit = 1500;
constexpr std::size_t kBaseInstructionsLimit = 2200;
constexpr std::size_t kPromptCharacters = 9000;
constexpr std::size_t kMinimumPromptBudget = 1000;

// An array whose entries are all objects, else nothing: any other entry makes the whole key
// count as absent.
const Json::array_t* objectArray(const Json& request, std::string_view key) {
    const auto* array = jsonArray(request, key);
    if (array == nullptr) return nullptr;
    if (!std::all_of(array->begin(), array->end(), [](const Json& e) { return e.is_object(); }))
        return nullptr;
    return array;
}

// Adds the called name to `used`, which promptTools later ranks by. A call without a function name
// gives no line and marks nothing as used.
std::optional<std::string> toolCallLine(const Json& call, std::set<std::string>& used) {
    const auto* function = jsonMember(call, "function");
    const auto* name = function && function->is_object() ? jsonText(*function, "name") : nullptr;
    if (name == nullptr) return std::nullopt;
    used.insert(*name);
    const auto* text = jsonText(*function, "arguments");
    std::string arguments = text ? *text : std::string("{}");
    // Parsing with exceptions off gives a discarded value for malformed text, which is neither
    // object nor array, so broken JSON and bare scalars both become "{}". Valid arguments keep
    // their original spelling, because the parsed value is used only for this check.
    const Json parsed = Json::parse(arguments, nullptr, false);
    if (!(parsed.is_object() || parsed.is_array())) arguments = "{}";
    // The name goes in as given: this is the model's own tagged form, not JSON we vouch for.
    return "<tool_call>{\"name\":\"" + *name + "\",\"arguments\":" + arguments + "}</tool_call>";
}

std::string assistantLine(const Json& message, const std::string& text,
                          std::set<std::string>& used) {
    const auto* calls = jsonArray(message, "tool_calls");
    // One entry that is not an object makes the whole list count as absent, and the message then
    // falls back to its text alone.
    const bool hasCalls =
        calls != nullptr && !calls->empty() &&
        std::all_of(calls->begin(), calls->end(), [](const Json& c) { return c.is_object(); });
    if (!hasCalls) return text.empty() ? std::string() : "Assistant:\n" + text;
    std::string callsText;
    for (const auto& call : *calls) {
        if (auto line = toolCallLine(call, used)) {
            if (!callsText.empty()) callsText += "\n";
            callsText += *line;
        }
    }
    std::string line = "Assistant:\n";
    line += text;
    if (!text.empty() && !callsText.empty()) line += "\n";
    line += callsText;
    return line;
}

// The tool's own name is preferred, then the call's id, then a fixed word, so the heading of a
// tool result is never without a label unless the message itself gives an empty one.
std::string toolLabel(const Json& message) {
    if (const auto* name = jsonText(message, "name")) return *name;
    if (const auto* id = jsonText(message, "tool_call_id")) return *id;
    return "tool";
}

// One transcript line, written out only when the budget walk reaches it: a long conversation
// costs copies and character counts only for its newest part. The body is borrowed from the
// request where it can be.
struct TranscriptLine {
    std::string head;
    // Points into the request, which must therefore outlive the line. When it is null, `owned`
    // holds the body.
    const std::string* borrowed = nullptr;
    std::string owned;
    bool clipped = false; // a tool result, cut to its first characters

    std::string text() const {
        const std::string_view body = borrowed ? std::string_view(*borrowed) : owned;
        // The limit applies to the body alone; the heading comes on top of it.
        return head +
               (clipped ? OnDeviceText::keepStart(body, kToolResultLimit) : std::string(body));
    }
};

// The newest lines that fit `budget` characters, oldest first.
std::string transcriptPrompt(const std::vector<TranscriptLine>& lines, std::size_t budget) {
    std::vector<std::string> taken;
    std::size_t used = 0;
    // Walks from the newest line backwards, so a tight budget costs the oldest lines first.
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (used >= budget) break;
        const std::size_t room = budget - used;
        std::string text = line->text();
        const std::size_t count = graphemeCountUpTo(text, room);
        if (count > room) {
            // Only the newest line may be cut, and it keeps its end. An older line that does not
            // fit is dropped whole, together with everything before it, so the transcript has no
            // gaps.
            if (taken.empty()) taken.push_back(OnDeviceText::keepEnd(text, room));
            break;
        }
        taken.push_back(std::move(text));
        // The 2 stands for the blank line between entries. With a budget of 1000 and a newest line
        // of 600, 602 are used and 398 remain, so a line of 500 before it is left out.
        used += count + 2;
    }
    std::string prompt;
    for (auto line = taken.rbegin(); line != taken.rend(); ++line) {
        if (line != taken.rbegin()) prompt += "\n\n";
        prompt += *line;
    }
    // The closing cue is added after the walk and is not counted against the budget.
    return prompt + std::string(kRespondLine);
}

} // namespace

std::vector<PromptTool> OnDevicePlaygroundService::promptTools(const Json::array_t& tools,
                                                               const std::set<std::string>& used) {
    std::vector<std::pair<std::size_t, PromptTool>> ranked;
    for (const auto& tool : tools) {
        const auto* function = jsonMember(tool, "function");
        if (function == nullptr || !function->is_object()) continue;
        const auto* name = jsonText(*function, "name");
        if (name == nullptr || name->empty()) continue;
        const auto* description = jsonText(*function, "description");
        const auto* parameters = jsonObject(*function, "parameters");
        // Tools already used in the conversation rank ahead of the whole priority list.
        const std::size_t rank = used.contains(*name) ? 0 : toolPriority(*name) + 1;
        ranked.emplace_back(rank, PromptTool{*name, description ? *description : std::string(),
                                             parameters ? *parameters : Json::object_t{}});
    }
    // Stability keeps tools of equal rank in the order of the request, which decides which of them
    // survive the cap below.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PromptTool> out;
    for (auto& [rank, tool] : ranked) {
        // The cap is applied after ranking, so the tools lost are those ranked last, not those
        // listed last.
        if (out.size() == kMaxPromptTools) break;
        out.push_back(std::move(tool));
    }
    return out;
}

// Splits the messages into instructions and transcript lines in one walk, then chooses tools, then
// sizes the prompt. The order matters: the walk fills the set of used tools that the ranking
// needs, and the instructions must be complete before their length can set the prompt's budget.
InferencePrompt OnDevicePlaygroundService::buildInferencePrompt(const Json& request) {
    InferencePrompt result;
    const auto* model = jsonText(request, "model");
    result.model = model ? std::string(trimWhiteSpace(*model)) : std::string(kDefaultModel);
    result.stream = jsonBool(request, "stream").value_or(false);
    const auto* messages = objectArray(request, "messages");
    const auto* tools = objectArray(request, "tools");
    result.hasTools = tools != nullptr && !tools->empty();

    std::vector<std::string> instructions;
    if (result.model == "apple-playground-coding")
        instructions.emplace_back("You are an expert software engineer. Make accurate code "
                                  "changes with concise explanations and exact tool arguments.");
    else if (result.model == "apple-playground-fast")
        instructions.emplace_back("Respond concisely and directly.");

    std::vector<TranscriptLine> lines;
    std::optional<std::size_t> lastUser; // index of the last user line
    std::set<std::string> used;
    if (messages != nullptr) {
        for (const auto& message : *messages) {
            const auto* rawRole = jsonText(message, "role");
            // A message without a role counts as the user's, and so does one with an unknown role,
            // since the last branch below takes whatever the others did not.
            const std::string role = rawRole ? lowercased(*rawRole) : std::string("user");
            const Json* content = jsonMember(message, "content");
            // A plain string content is borrowed; parts are joined into a text of the line's own.
            const std::string* borrowed = jsonText(content);
            std::string owned = borrowed ? std::string() : extractMessageText(content);
            const std::string& text = borrowed ? *borrowed : owned;
            // These texts go to the instructions wherever they stand in the conversation, after
            // the line chosen by model, and never appear in the transcript.
            if (role == "system" || role == "developer") {
                if (!text.empty()) instructions.push_back(text);
            } else if (role == "assistant") {
                auto line = assistantLine(message, text, used);
                if (!line.empty())
                    lines.push_back(TranscriptLine{std::move(line), nullptr, {}, false});
            } else if (role == "tool") {
                // Kept even when the result is empty, so the transcript still shows that the tool
                // answered. User and assistant messages with nothing to show are skipped instead.
                lines.push_back(TranscriptLine{"Tool Result (" + toolLabel(message) + "):\n",
                                               borrowed, std::move(owned), true});
            } else if (!text.empty()) {
                lines.push_back(TranscriptLine{"User:\n", borrowed, std::move(owned), false});
                lastUser = lines.size() - 1;
            }
        }
    }

    const auto offered = promptTools(tools ? *tools : Json::array_t{}, used);
    auto toolText = toolInstructions(offered);
    result.offeredTools.insert(toolText.offered.begin(), toolText.offered.end());

    std::string base =
        instructions.empty() ? std::string(kDefaultInstructions) : joined(instructions, "\n\n");
    // Cut before the tool text is appended, so long system messages cannot push the tool
    // definitions out.
    base = OnDeviceText::keepStart(base, kBaseInstructionsLimit);
    result.instructions = toolText.text.empty() ? base : base + "\n\n" + toolText.text;

    const std::size_t instructionCount = graphemeCount(result.instructions);
    // Instructions and prompt share 9000 characters, but the prompt always gets at least 1000:
    // instructions of 3000 leave 6000, while 8500 would leave 500 and so give 1000. Comparing by
    // addition first keeps the unsigned subtraction from wrapping when the instructions are longer
    // than the whole allowance.
    const std::size_t budget = instructionCount + kMinimumPromptBudget >= kPromptCharacters
                                   ? kMinimumPromptBudget
                                   : kPromptCharacters - instructionCount;
    // Taken without the "User:" heading, since it may serve as the whole prompt or as the image
    // concept.
    const std::string lastUserText = !lastUser                   ? std::string()
                                     : lines[*lastUser].borrowed ? *lines[*lastUser].borrowed
                                                                 : lines[*lastUser].owned;
    // A single user message is sent bare, with neither heading nor closing cue. With fewer than
    // two lines and a user text present, that text must be the only line. Everything else goes
    // through the transcript, which for no lines at all is just the cue.
    if (lines.size() < 2 && !lastUserText.empty())
        result.prompt = OnDeviceText::keepEnd(lastUserText, budget);
    else
        result.prompt = transcriptPrompt(lines, budget);

    if (result.model == kImageModel) {
        const std::string lower = lowercased(lastUserText);
        // The two phrases match anywhere in the message, the slash command only at its start and
        // with a space after it. The search ignores case, but the concept keeps the whole message
        // as typed, command included.
        if (lower.find("generate image") != std::string::npos ||
            lower.find("create image") != std::string::npos || lower.starts_with("/image "))
            result.imageConcept = lastUserText;
    }
    return result;
}

} // namespace vaveviv::core
