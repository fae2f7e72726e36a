// Chat completions: prompt assembly (a request condensed into one instructions text and one
// prompt, since the local model's session takes those rather than a message list), the
// handling of one admitted request, its replies (whole, or as an event stream), pictures and
// the classification of failures.

#include "VavevivCodeCore/ondevice/OnDevicePlaygroundService.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterRunner.hpp"
#include "VavevivCodeCore/ondevice/OnDeviceAgentAdapterTools.hpp"

namespace vaveviv::core {

namespace {

// Stands in only when the request has no text under "model". A model that is blank after trimming
// stays an empty string and does not get this default.
constexpr std::string_view kDefaultModel = "apple-foundation-model";
// Used only when neither the model name nor a system or developer message supplied any
// instructions.
constexpr std::string_view kDefaultInstructions =
    "You are a helpful, accurate coding and workspace assistant on Linux.";
constexpr std::string_view kImageModel = "apple-image-playground";
constexpr std::string_view kRespondLine = "\n\nRespond as Assistant:";
constexpr std::size_t kMaxPromptTools = 14;
constexpr std::size_t kToolResultLimit = 1500;
// Applies to the joined instructions before the tool text is added, so a long system message
// cannot push the tool descriptions out.
constexpr std::size_t kBaseInstructionsLimit = 2200;
// Shared by instructions and prompt: what the instructions use up is taken from the room left for
// the conversation.
constexpr std::size_t kPromptCharacters = 9000;
// Floor for the conversation however long the instructions are. With 8500 characters of
// instructions the prompt still gets 1000, not 500.
constexpr std::size_t kMinimumPromptBudget = 1000;

// An array whose entries are all objects, else nothing: any other entry makes the whole key
// count as absent.
const Json::array_t* objectArray(const Json& request, std::string_view key) {
    // The returned pointer looks into the request, which has to outlive it. An empty array passes
    // the check and comes back non-null, so a caller that cares tests for emptiness itself.
    const auto* array = jsonArray(request, key);
    if (array == nullptr) return nullptr;
    if (!std::all_of(array->begin(), array->end(), [](const Json& e) { return e.is_object(); }))
        return nullptr;
    return array;
}

// Rebuilds an earlier tool call as the tagged text the model sees in its transcript. A call
// without a function name gives nothing and is left out by assistantLine.
std::optional<std::string> toolCallLine(const Json& call, std::set<std::string>& used) {
    const auto* function = jsonMember(call, "function");
    const auto* name = function && function->is_object() ? jsonText(*function, "name") : nullptr;
    if (name == nullptr) return std::nullopt;
    // Recording the name here is what later lets promptTools put this tool first, so the messages
    // have to be walked before the tools are ranked.
    used.insert(*name);
    const auto* text = jsonText(*function, "arguments");
    std::string arguments = text ? *text : std::string("{}");
    // With exceptions off, unreadable text parses to a discarded value, which is neither object
    // nor array. Broken arguments and bare values such as 5 therefore both become {}, while valid
    // text is kept exactly as it was written.
    const Json parsed = Json::parse(arguments, nullptr, false);
    if (!(parsed.is_object() || parsed.is_array())) arguments = "{}";
    // The name goes in as given: this is the model's own tagged form, not JSON we vouch for.
    return "<tool_call>{\"name\":\"" + *name + "\",\"arguments\":" + arguments + "}</tool_call>";
}

// Turns one assistant message into its transcript line: the text first, then one tagged call per
// row. An empty result means there was nothing to say, and the caller then adds no line.
std::string assistantLine(const Json& message, const std::string& text,
                          std::set<std::string>& used) {
    const auto* calls = jsonArray(message, "tool_calls");
    // All or nothing: a single entry that is not an object makes the message count as having no
    // calls, and only its text is kept.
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

// Prefers the tool's name, then the call id, then a fixed word, so a result always carries a
// label. A message named read_file is headed "Tool Result (read_file):".
std::string toolLabel(const Json& message) {
    if (const auto* name = jsonText(message, "name")) return *name;
    if (const auto* id = jsonText(message, "tool_call_id")) return *id;
    return "tool";
}

// One transcript line, written out only when the budget walk reaches it: a long conversation
// costs copies and character counts only for its newest part. The body is borrowed from the
// request where it can be.
struct TranscriptLine {
    // Label in front of the body. For assistant messages it holds the entire line and the body
    // stays empty.
    std::string head;
    // Points into the request's JSON, so a line must not outlive the request. When null, the body
    // is `owned`.
    const std::string* borrowed = nullptr;
    std::string owned;
    bool clipped = false; // a tool result, cut to its first characters

    // Builds a fresh string on each call. Clipping touches the body only, so the label of a tool
    // result survives in full however long the result is.
    std::string text() const {
        const std::string_view body = borrowed ? std::string_view(*borrowed) : owned;
        return head +
               (clipped ? OnDeviceText::keepStart(body, kToolResultLimit) : std::string(body));
    }
};

// The newest lines that fit `budget` characters, oldest first.
std::string transcriptPrompt(const std::vector<TranscriptLine>& lines, std::size_t budget) {
    std::vector<std::string> taken;
    std::size_t used = 0;
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // Has to come before the subtraction: `used` may pass the budget by the two separator
        // characters, and the unsigned difference would then wrap to a huge number. With a budget
        // of 1000, a line of 1000 characters leaves `used` at 1002.
        if (used >= budget) break;
        const std::size_t room = budget - used;
        std::string text = line->text();
        // Counting may stop once past `room`, since from there on it matters only that the line is
        // too long, not by how much.
        const std::size_t count = graphemeCountUpTo(text, room);
        if (count > room) {
            // Only the newest line is ever cut, and its end is what stays. An older line that does
            // not fit is dropped whole, along with everything before it.
            if (taken.empty()) taken.push_back(OnDeviceText::keepEnd(text, room));
            break;
        }
        taken.push_back(std::move(text));
        // The extra 2 pays for the blank line that will separate this entry from its neighbour.
        used += count + 2;
    }
    std::string prompt;
    for (auto line = taken.rbegin(); line != taken.rend(); ++line) {
        if (line != taken.rbegin()) prompt += "\n\n";
        prompt += *line;
    }
    return prompt + std::string(kRespondLine);
}

} // namespace

// Picks the tools to describe to the model: entries without a named function are skipped, the rest
// are ranked, and the best 14 are kept. With 20 tools of which 3 were already called, those 3 come
// first and 11 others follow.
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
    // Stability matters: tools of equal rank keep the order of the request, so the same request
    // always yields the same selection.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<PromptTool> out;
    for (auto& [rank, tool] : ranked) {
        if (out.size() == kMaxPromptTools) break;
        out.push_back(std::move(tool));
    }
    return out;
}

// Condenses the request in a fixed order: messages first, which gathers instructions, transcript
// lines and used tool names, then the tools, then the instructions text, and last the prompt,
// whose room depends on the length of those instructions. The result holds its own copies, so it
// may outlive the request.
InferencePrompt OnDevicePlaygroundService::buildInferencePrompt(const Json& request) {
    InferencePrompt result;
    const auto* model = jsonText(request, "model");
    result.model = model ? std::string(trimWhiteSpace(*model)) : std::string(kDefaultModel);
    result.stream = jsonBool(request, "stream").value_or(false);
    const auto* messages = objectArray(request, "messages");
    const auto* tools = objectArray(request, "tools");
    // Tells that the client sent tools, not that any was usable: it stays true when promptTools
    // drops every entry. runCompletion chooses its path by this flag.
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
            // A missing role counts as user, and so does any role the branches below do not name.
            // Lowercasing lets "System" and "system" act alike.
            const std::string role = rawRole ? lowercased(*rawRole) : std::string("user");
            const Json* content = jsonMember(message, "content");
            // A plain string content is borrowed; parts are joined into a text of the line's own.
            const std::string* borrowed = jsonText(content);
            std::string owned = borrowed ? std::string() : extractMessageText(content);
            const std::string& text = borrowed ? *borrowed : owned;
            if (role == "system" || role == "developer") {
                // System and developer messages leave the conversation and join the instructions
                // wherever they stood in the list, in their own order and after any line chosen by
                // the model name.
                if (!text.empty()) instructions.push_back(text);
            } else if (role == "assistant") {
                auto line = assistantLine(message, text, used);
                if (!line.empty())
                    lines.push_back(TranscriptLine{std::move(line), nullptr, {}, false});
            } else if (role == "tool") {
                // Added even when the body is empty, so the model still sees that the tool was
                // run.
                lines.push_back(TranscriptLine{"Tool Result (" + toolLabel(message) + "):\n",
                                               borrowed, std::move(owned), true});
            } else if (!text.empty()) {
                lines.push_back(TranscriptLine{"User:\n", borrowed, std::move(owned), false});
                // Kept as an index because the vector may move its elements as it grows, which
                // would leave a pointer dangling.
                lastUser = lines.size() - 1;
            }
        }
    }

    // Needs the complete `used` set, so it must stay after the message loop.
    const auto offered = promptTools(tools ? *tools : Json::array_t{}, used);
    auto toolText = toolInstructions(offered);
    // Later handed to parseToolCalls with the reply, so it has to reflect the tools the
    // instructions text presents rather than the whole list sent by the client.
    result.offeredTools.insert(toolText.offered.begin(), toolText.offered.end());

    std::string base =
        instructions.empty() ? std::string(kDefaultInstructions) : joined(instructions, "\n\n");
    base = OnDeviceText::keepStart(base, kBaseInstructionsLimit);
    result.instructions = toolText.text.empty() ? base : base + "\n\n" + toolText.text;

    const std::size_t instructionCount = graphemeCount(result.instructions);
    // The comparison adds instead of subtracting, so instructions longer than 9000 characters
    // cannot wrap the unsigned difference. Instructions of 3700 characters leave 5300 for the
    // prompt; from 8000 upwards the prompt gets 1000.
    const std::size_t budget = instructionCount + kMinimumPromptBudget >= kPromptCharacters
                                   ? kMinimumPromptBudget
                                   : kPromptCharacters - instructionCount;
    const std::string lastUserText = !lastUser                   ? std::string()
                                     : lines[*lastUser].borrowed ? *lines[*lastUser].borrowed
                                                                 : lines[*lastUser].owned;
    // A lone user message goes to the model as plain text, without the "User:" label or the
    // closing "Respond as Assistant:" line. Anything longer needs both to tell the speakers apart.
    if (lines.size() < 2 && !lastUserText.empty())
        result.prompt = OnDeviceText::keepEnd(lastUserText, budget);
    else
        result.prompt = transcriptPrompt(lines, budget);

    if (result.model == kImageModel) {
        const std::string lower = lowercased(lastUserText);
        // The two phrases match anywhere in the last user message, but "/image " only at its very
        // start. The concept passed on is the whole message in its original spelling, since the
        // lowercased copy serves the search alone.
        if (lower.find("generate image") != std::string::npos ||
            lower.find("create image") != std::string::npos || lower.starts_with("/image "))
            result.imageConcept = lastUserText;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Failures

namespace {

constexpr std::string_view kTimeoutMessage =
    "Apple on-device model timed out. Try a shorter instruction.";

// Catch-all for failures without a status of their own; the description is carried in the message.
ClassifiedFailure inferenceFailed(const std::string& description) {
    return {500, "on_device_inference_failed",
            "Apple FoundationModels inference error: " + description};
}

// Gives a readable sentence for each kind of failure. The last return is what remains for
// Cancellation once the other alternatives have been tested.
std::string describeFailure(const InferenceFailure& failure) {
    if (const auto* agent = std::get_if<OnDeviceAgentError>(&failure)) {
        switch (agent->kind) {
        case OnDeviceAgentError::Kind::adapterUnavailable:
            return agent->text.empty() ? "The on-device agent is unavailable." : agent->text;
        case OnDeviceAgentError::Kind::contextOverflow:
            return "The on-device agent exceeded the context window.";
        case OnDeviceAgentError::Kind::timedOut: return "The on-device agent timed out.";
        }
    }
    if (const auto* generation = std::get_if<GenError>(&failure)) return describe(*generation);
    if (std::holds_alternative<InferenceError>(failure)) return "The inference timed out.";
    return "The request was cancelled.";
}

// Widens the agent's smaller set of failures into the one used for replies. Each alternative is
// converted by its type, so adding one that InferenceFailure cannot hold stops the build here.
InferenceFailure fromAgent(const AgentFailure& failure) {
    return std::visit([](const auto& value) { return InferenceFailure(value); }, failure);
}

// Cancellation arrives in two forms: as its own type, or as a generation error reported by the
// model. Both must count, or a client that left would be sent an error reply.
bool isCancellation(const InferenceFailure& failure) {
    if (std::holds_alternative<Cancellation>(failure)) return true;
    const auto* generation = std::get_if<GenError>(&failure);
    return generation != nullptr && generation->kind == GenError::Kind::cancelled;
}

} // namespace

// Maps a failure to status, code and message. The order decides: timeouts and the agent's context
// overflow are settled first, then an unsupported platform turns everything else into the general
// 500, and only after that are the model's own errors told apart.
ClassifiedFailure OnDevicePlaygroundService::classifyFailure(const InferenceFailure& failure,
                                                             bool platformSupported) {
    if (const auto* agent = std::get_if<OnDeviceAgentError>(&failure)) {
        if (agent->kind == OnDeviceAgentError::Kind::timedOut)
            return {504, "on_device_timeout", std::string(kTimeoutMessage)};
        if (agent->kind == OnDeviceAgentError::Kind::contextOverflow)
            return {400, "context_length_exceeded",
                    "The request exceeds Apple's on-device context window (about 4,096 tokens) "
                    "even after condensing. Shorten the instruction or start a new session."};
    }
    if (std::holds_alternative<InferenceError>(failure))
        return {504, "on_device_timeout", std::string(kTimeoutMessage)};
    // On an unsupported platform even a rate limit or a refusal is reported as a general inference
    // error.
    if (!platformSupported) return inferenceFailed(describeFailure(failure));
    if (const auto* generation = std::get_if<GenError>(&failure)) {
        using Kind = GenError::Kind;
        switch (generation->kind) {
        case Kind::exceededContextWindowSize:
            return {400, "context_length_exceeded",
                    "The request exceeds Apple's on-device context window (about 4,096 tokens). "
                    "Shorten the instruction or start a new session."};
        case Kind::assetsUnavailable:
            return {503, "model-downloading-or-not-ready",
                    "Apple on-device model assets are unavailable. Check On-Device Model "
                    "Settings."};
        case Kind::guardrailViolation:
        case Kind::refusal:
            return {400, "content_filter",
                    "Apple's on-device safety guardrails declined this request. Rephrase the "
                    "instruction."};
        case Kind::unsupportedLanguageOrLocale:
            return {400, "unsupported_language",
                    "Apple's on-device model does not support this language or locale."};
        case Kind::rateLimited:
        case Kind::concurrentRequests:
            return {429, "rate_limit_exceeded", "Apple on-device model is busy. Retry shortly."};
        // These leave the switch for the general error below. Cancellation normally never gets
        // this far, because both callers of this method screen it out beforehand.
        case Kind::cancelled:
        case Kind::other: break;
        }
    }
    return inferenceFailed(describeFailure(failure));
}

// ---------------------------------------------------------------------------------------------
// Pictures

std::string OnDevicePlaygroundService::generatePlaygroundImageIfAvailable(
    const std::string& imageConcept, std::stop_token stop) {
    if (!platform_.images) return {};
    const auto png = platform_.images->createPNG(imageConcept, stop);
    if (!png || png->empty()) return {};
    const auto folder = picturesFolder();
    if (!folder) return {};
    const auto path = *folder + "/playground-" + makeUuid().substr(0, 8) + ".png";
    // A new file only: never through a link, never over another file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return {};
    std::size_t written = 0;
    // A write may take fewer bytes than offered, so the loop carries on from where it stopped. An
    // interrupted call is repeated; any other error, or a write of zero bytes, ends the loop and
    // leaves `written` short for the check below.
    while (written < png->size()) {
        const auto wrote = ::write(fd, png->data() + written, png->size() - written);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        written += static_cast<std::size_t>(wrote);
    }
    // The result of close counts too, since some file systems report a failed write only at that
    // point.
    const bool closed = ::close(fd) == 0;
    // A reference to a file that is missing or cut short would claim a picture.
    if (written < png->size() || !closed) {
        ::unlink(path.c_str());
        return {};
    }
    return "![Generated with Apple Image Playground](" + path + ")";
}

// ---------------------------------------------------------------------------------------------
// Replies

namespace {

Json usageObject(std::size_t prompt, std::size_t completion, std::size_t total) {
    return {{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", total}};
}

// The arguments go in as a JSON text inside a string, not as a nested object, which is the chat
// completions format. `indexed` is set for stream chunks, where each call carries its position;
// whole replies leave it out.
Json toolCallsJson(const std::vector<ToolCallPayload>& calls, bool indexed) {
    Json out = Json::array();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        Json call = {
            {"id", calls[i].id},
            {"type", "function"},
            {"function", {{"name", calls[i].name}, {"arguments", calls[i].argumentsJSON}}}};
        if (indexed) call["index"] = i;
        out.push_back(std::move(call));
    }
    return out;
}

// Same rule as objectArray, but for callers that need a reference: one entry that is not an object
// makes the list empty. The reference leads either to the shared empty list or into the request,
// so the request has to stay alive while it is used.
const Json::array_t& objectsOrEmpty(const Json& request, std::string_view key) {
    static const Json::array_t kEmpty;
    const auto* array = jsonArray(request, key);
    if (array == nullptr) return kEmpty;
    for (const auto& item : *array)
        if (!item.is_object()) return kEmpty;
    return *array;
}

constexpr std::string_view kDone = "data: [DONE]\n\n";

} // namespace

// Builds one event of the stream: "data: ", the JSON, and the blank line that ends an event. If
// the JSON cannot be written the result is empty, and each caller decides what that means. A null
// finish reason marks a chunk that is not the last.
std::string OnDevicePlaygroundService::encodeChunk(const std::string& id, std::int64_t created,
                                                   const std::string& model, const Json& delta,
                                                   const Json& finishReason,
                                                   const std::optional<Json>& usage) {
    Json chunk = {{"id", id},
                  {"object", "chat.completion.chunk"},
                  {"created", created},
                  {"model", model},
                  {"choices", Json::array({{{"index", 0},
                                            {"delta", delta},
                                            {"finish_reason", finishReason}}})}};
    if (usage) chunk["usage"] = *usage;
    const auto text = compactJson(chunk);
    return text ? "data: " + *text + "\n\n" : std::string();
}

// Wraps a reply that is already complete as a full event stream in one string: text, tool calls, a
// closing chunk with finish reason and usage, then the end marker. It serves clients that asked
// for a stream when the answer had to be finished first.
std::string OnDevicePlaygroundService::sseCompletion(const std::string& id, std::int64_t created,
                                                     const std::string& model,
                                                     const std::string& content,
                                                     const std::vector<ToolCallPayload>& toolCalls,
                                                     std::size_t promptTokens) {
    std::string out(kEventStreamHead);
    if (!content.empty())
        out += encodeChunk(id, created, model, {{"role", "assistant"}, {"content", content}},
                           nullptr, std::nullopt);
    if (!toolCalls.empty())
        out += encodeChunk(id, created, model, {{"tool_calls", toolCallsJson(toolCalls, true)}},
                           nullptr, std::nullopt);
    const auto completion = estimatedTokens(std::string_view(content));
    out += encodeChunk(id, created, model, Json::object(),
                       toolCalls.empty() ? "stop" : "tool_calls",
                       usageObject(promptTokens, completion, promptTokens + completion));
    out += kDone;
    return out;
}

// Sends a finished reply in the form the client asked for, as an event stream or as one JSON body.
// The sizes come in as character counts because the texts really given to the model may differ
// from those in `spec`.
void OnDevicePlaygroundService::replyWith(const InferencePrompt& spec,
                                          std::size_t instructionChars, std::size_t promptChars,
                                          std::size_t replyChars, const std::string& content,
                                          const std::vector<ToolCallPayload>& toolCalls,
                                          const std::string& id, std::int64_t created,
                                          CompletionConnection& connection) {
    const auto promptTokens = estimatedTokens(instructionChars + promptChars);
    if (spec.stream) {
        connection.write(sseCompletion(id, created, spec.model, content, toolCalls, promptTokens),
                         true);
        return;
    }
    std::size_t argumentChars = 0;
    for (const auto& call : toolCalls) argumentChars += graphemeCount(call.argumentsJSON);
    const auto counted = promptChars + replyChars + argumentChars;
    Json message = {{"role", "assistant"}};
    // Content becomes null only when tool calls stand in its place. An empty answer without calls
    // stays an empty string, so such a client still receives text.
    message["content"] = content.empty() && !toolCalls.empty() ? Json(nullptr) : Json(content);
    if (!toolCalls.empty()) message["tool_calls"] = toolCallsJson(toolCalls, false);
    const Json body = {
        {"id", id},
        {"object", "chat.completion"},
        {"created", created},
        {"model", spec.model},
        {"choices", Json::array({{{"index", 0},
                                  {"message", std::move(message)},
                                  {"finish_reason", toolCalls.empty() ? "stop" : "tool_calls"}}})},
        {"usage", usageObject(promptTokens, estimatedTokens(replyChars + argumentChars),
                              counted >= 8 ? counted / 4 : 2)}};
    connection.write(jsonResponse(200, body), true);
}

// Last step for a reply that came back whole: it measures the texts, separates tool calls from the
// prose if asked, and hands over to replyWith. `extract` is false for answers prepared by the
// agent, whose text is then passed on untouched even if it looks like a tagged call.
void OnDevicePlaygroundService::replyComputed(const InferencePrompt& spec,
                                              const std::string& instructions,
                                              const std::string& prompt,
                                              const std::string& replyText, bool extract,
                                              const std::string& id, std::int64_t created,
                                              CompletionConnection& connection) {
    // The client may have left while the model was working, so this is checked before a reply is
    // built.
    if (connection.stopToken().stop_requested()) return fail(Cancellation{}, connection);
    ParsedToolCalls parsed{replyText, {}};
    if (extract) parsed = parseToolCalls(replyText, spec.offeredTools);
    replyWith(spec, graphemeCount(instructions), graphemeCount(prompt), graphemeCount(replyText),
              parsed.cleanedText, parsed.toolCalls, id, created, connection);
}

// Ends a request that has not written anything yet, with an error status and JSON body even if a
// stream was requested. After a stream has begun the status can no longer change, which is why
// streamPlainCompletion reports its failures itself.
void OnDevicePlaygroundService::fail(const InferenceFailure& failure,
                                     CompletionConnection& connection) {
    // A client that has gone gets no reply, whatever the failure was: a model error that follows a
    // disconnect ends as a cancellation.
    if (isCancellation(failure) || connection.stopToken().stop_requested()) {
        connection.cancel();
        return;
    }
    const auto classified = classifyFailure(failure, platform_.platformSupported);
    connection.write(jsonResponse(classified.status,
                                  errorBody(classified.message, classified.code)),
                     true);
}

// Runs the model on the calling thread while a second thread watches the limit. The limit works by
// asking the model to stop, so this method returns only once respond() does.
std::expected<std::string, InferenceFailure> OnDevicePlaygroundService::respondWithTimeout(
    const std::string& instructions, const std::string& prompt, std::stop_token stop) {
    if (!platform_.model) return std::unexpected(GenError::other("No local model is installed."));
    std::stop_source callStop;
    // Joins two reasons to stop, the client leaving and the timer, in the one token the model
    // sees. If `stop` was already requested, the callback runs at once and the model starts with a
    // stopped token.
    std::stop_callback forward(stop, [&] { callStop.request_stop(); });
    std::atomic<bool> timedOut = false;
    const auto deadline = clock().now() + limits_.inferenceLimit;
    std::jthread timer([&](std::stop_token timerStop) {
        if (!clock().sleepUntil(deadline, timerStop)) return;
        timedOut = true;
        callStop.request_stop();
    });
    auto answer = platform_.model->respond(instructions, prompt, callStop.get_token());
    // The timer must be stopped and joined before `timedOut` is read, so the flag can no longer
    // change. Without the stop request the join would wait out the rest of the limit.
    timer.request_stop();
    timer.join();
    // An answer that arrives is kept even if the timer fired in the meantime.
    if (answer) return std::move(*answer);
    // The model reports only that it was stopped, so the reason is worked out here. When both the
    // client and the timer asked, the client's cancellation wins and the model's own error is
    // passed on.
    if (timedOut && !stop.stop_requested()) return std::unexpected(InferenceError{});
    return std::unexpected(answer.error());
}

// Sends the answer while the model is still producing it. Each snapshot carries the whole text so
// far and is turned into the new tail; the value returned at the end is only checked for failure.
// Once the first write is out, errors travel as events inside the stream.
void OnDevicePlaygroundService::streamPlainCompletion(
    const InferencePrompt& spec, const std::string& imageNotice, const std::string& id,
    std::int64_t created, const std::shared_ptr<CompletionConnection>& connection) {
    auto& out = *connection;
    const auto stop = out.stopToken();
    const auto frame = [&](const Json& delta, const Json& finish,
                           const std::optional<Json>& usage) {
        auto event = encodeChunk(id, created, spec.model, delta, finish, usage);
        // An event that cannot be encoded is replaced by an empty object, so every write still
        // carries a well-formed event.
        return event.empty() ? std::string("data: {}\n\n") : event;
    };
    // Goes out before the model is called, so the client sees the stream open at once. The picture
    // reference, if there is one, leads the text here and is not part of the characters counted
    // later.
    out.write(std::string(kEventStreamHead) +
                  frame({{"role", "assistant"},
                         {"content", imageNotice.empty() ? std::string() : imageNotice + "\n\n"}},
                        nullptr, std::nullopt),
              false);

    std::stop_source callStop;
    std::stop_callback forward(stop, [&] { callStop.request_stop(); });
    std::atomic<bool> timedOut = false;
    const auto deadline = clock().now() + limits_.inferenceLimit;
    // The limit holds even when the model stops sending snapshots altogether.
    std::jthread watchdog([&](std::stop_token watchdogStop) {
        if (!clock().sleepUntil(deadline, watchdogStop)) return;
        timedOut = true;
        callStop.request_stop();
    });
    std::string sent;
    std::size_t sentCharacters = 0;
    const auto onSnapshot = [&](std::string_view text) {
        // Snapshots that still arrive after a stop are ignored, so nothing is added to a stream
        // that is about to end with an error or a cancellation.
        if (callStop.stop_requested()) return;
        // Catches a snapshot that arrives past the limit before the watchdog thread has had its
        // turn.
        if (clock().now() > deadline) {
            timedOut = true;
            callStop.request_stop();
            return;
        }
        // A snapshot that rewrites text already sent is skipped; only a new tail goes out, and
        // only the tail is counted.
        if (text.size() <= sent.size() || !text.starts_with(sent)) return;
        const auto tail = text.substr(sent.size());
        out.write(frame({{"content", tail}}, nullptr, std::nullopt), false);
        sentCharacters += graphemeCount(tail);
        sent.assign(text);
    };
    std::expected<std::string, GenError> result =
        platform_.model ? platform_.model->stream(spec.instructions, spec.prompt, onSnapshot,
                                                  callStop.get_token())
                        : std::unexpected(GenError::other("No local model is installed."));
    // Joined before `timedOut` is judged, and before the locals the watchdog refers to go away.
    watchdog.request_stop();
    watchdog.join();

    std::optional<InferenceFailure> failure;
    // The order matters: a stop also makes the model fail, so the cause is tested before the
    // model's error. Unlike in respondWithTimeout, a timeout counts here even if the model
    // finished, because snapshots after the limit were dropped and the sent text may be
    // incomplete.
    if (stop.stop_requested()) failure = Cancellation{};
    else if (timedOut) failure = InferenceError{};
    else if (!result) failure = result.error();
    if (failure && isCancellation(*failure)) {
        out.cancel();
        return;
    }
    if (failure) {
        const auto classified = classifyFailure(*failure, platform_.platformSupported);
        const auto error = compactJson(errorBody(classified.message, classified.code));
        // The error goes out as an ordinary event, followed by the end marker so that a client
        // waiting for it does not hang.
        out.write("data: " + error.value_or("") + "\n\n" + std::string(kDone), true);
        return;
    }
    const auto promptTokens =
        estimatedTokens(graphemeCount(spec.instructions) + graphemeCount(spec.prompt));
    const auto completion = estimatedTokens(sentCharacters);
    out.write(frame(Json::object(), "stop",
                    usageObject(promptTokens, completion, promptTokens + completion)) +
                  std::string(kDone),
              true);
}

// Handles one request from start to finish: it assembles the prompt, makes a picture if one was
// asked for, and then picks one of three routes. With tools and the adapter enabled, the agent
// decides first; a plain streaming request goes out live; the rest is answered whole. The request
// is taken by value, so the lists handed to the agent stay valid throughout.
void OnDevicePlaygroundService::runCompletion(
    Json request, const std::shared_ptr<CompletionConnection>& connection) {
    auto& out = *connection;
    const auto stop = out.stopToken();
    const auto spec = buildInferencePrompt(request);
    const auto id = "chatcmpl-apple-" + makeUuid().substr(0, 12);
    const std::int64_t created = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count();
    if (!platform_.platformSupported) {
        out.write(jsonResponse(503,
                               errorBody("Apple FoundationModels requires macOS 26.0 or newer.",
                                         "requires-macos-26")),
                  true);
        return;
    }
    // Made before any text, because a stream puts the reference in its first event. An empty
    // notice means no picture and changes nothing further on.
    const std::string imageNotice =
        spec.imageConcept ? generatePlaygroundImageIfAvailable(*spec.imageConcept, stop) : "";
    const auto withNotice = [&](const std::string& text) {
        return imageNotice.empty() ? text : imageNotice + "\n\n" + text;
    };

    if (spec.hasTools && adapterEnabled(platform_.environment)) {
        // `client` must stay in this scope as long as the runner, which is given only a reference
        // to it.
        const auto client = platform_.agentClient
                                ? platform_.agentClient()
                                : std::make_shared<LocalModelAgentClient>(platform_.model);
        const OnDeviceAgentRunner runner(*client, clock(), limits_.agentCallLimit,
                                         limits_.agentDecisionLimit);
        auto decision = runner.decide(spec.model, objectsOrEmpty(request, "messages"),
                                      objectsOrEmpty(request, "tools"), stop);
        if (decision) {
            if (const auto* call = std::get_if<ToolCallDecision>(&*decision)) {
                ToolCallPayload payload{makeToolCallId(), call->name, {}};
                // If the compact form cannot be produced, the fallback swaps invalid UTF-8 for the
                // replacement character instead of throwing.
                payload.argumentsJSON = compactJson(call->arguments)
                                            .value_or(call->arguments.dump(
                                                -1, ' ', false, Json::error_handler_t::replace));
                if (stop.stop_requested()) return fail(Cancellation{}, out);
                return replyWith(spec, graphemeCount(spec.instructions),
                                 graphemeCount(spec.prompt), 0, {}, {payload}, id, created, out);
            }
            const auto& answer = std::get<AnswerDecision>(*decision);
            if (spec.stream) {
                // Works on a copy that carries the agent's own instructions and prompt, so both
                // the model call and the usage figures follow the texts really used.
                InferencePrompt live = spec;
                live.instructions = answer.instructions;
                live.prompt = answer.prompt;
                live.hasTools = false;
                live.offeredTools.clear();
                return streamPlainCompletion(live, imageNotice, id, created, connection);
            }
            auto text = respondWithTimeout(answer.instructions, answer.prompt, stop);
            if (!text) return fail(text.error(), out);
            return replyComputed(spec, answer.instructions, answer.prompt, withNotice(*text), false,
                                 id, created, out);
        }
        // Only an unavailable adapter falls through to the route below. A timeout, an overflow or
        // a cancellation ends the request here, as a second attempt would spend the time limit
        // again.
        const auto* agentError = std::get_if<OnDeviceAgentError>(&decision.error());
        if (agentError == nullptr ||
            agentError->kind != OnDeviceAgentError::Kind::adapterUnavailable)
            return fail(fromAgent(decision.error()), out);
        // The agent could not decide: the tagged-text protocol answers the same request.
    }
    // Live streaming is limited to requests without tools. With tools, the reply may contain
    // tagged calls that have to be taken out before the client sees the text, so it is awaited
    // whole and then sent by replyWith, as a stream if one was requested.
    if (!spec.hasTools && spec.stream)
        return streamPlainCompletion(spec, imageNotice, id, created, connection);
    auto text = respondWithTimeout(spec.instructions, spec.prompt, stop);
    if (!text) return fail(text.error(), out);
    replyComputed(spec, spec.instructions, spec.prompt, withNotice(*text), spec.hasTools, id,
                  created, out);
}

} // namespace vaveviv::core
