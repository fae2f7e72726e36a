/*
 * Runs a question-and-answer exchange with a host callback and builds the texts around it. A
 * question's context is copied from the outline model, wrapped with recent turns into one prompt
 * and passed to the host; the answer or error comes back through complete, which adds a turn and
 * reports the change. The pending_ flag holds the exchange to one question at a time. After
 * dispose, late answers are ignored and new questions find no host.
 */
#include "VavevivCodeCore/tutor/TutorConversation.hpp"

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/transcript/ChatMarkdownFormatter.hpp"
#include "VavevivCodeCore/tutor/TutorOutlineModel.hpp"

namespace vaveviv::core {

// Copies everything out of the model, so a later file switch does not alter a context already
// built. Without a selection, focus stays empty and the start of the file stands in for the
// snippet.
TutorPromptContext TutorPromptContext::of(const TutorOutlineModel& outline) {
    TutorPromptContext context;
    context.filePath = outline.filePath();
    context.zoneTitle = outline.overview().zoneTitle;
    if (const auto selected = outline.selectedDeclaration()) {
        context.focus = TutorConversation::focusLabel(*selected);
        context.snippet = outline.extendedSnippet(*selected);
    } else {
        context.snippet = std::string(
            prefixUtf16(outline.sourceText(), TutorConversation::kFileStartUnits));
    }
    context.diffText = outline.recentDiffText();
    return context;
}

TutorConversation::TutorConversation(Ask ask) : ask_(std::move(ask)) {}

TutorConversation::~TutorConversation() = default;

TutorConversation::Sent TutorConversation::send(const std::string& display,
                                                const std::string& instruction,
                                                const TutorPromptContext& context) {
    // Checked before the host, so a second question changes neither the turns nor the status.
    if (pending_) return Sent::dropped;
    if (!ask_) {
        status_ = std::string(kNoHostStatus);
        return Sent::noHost;
    }
    // Built before the new question joins turns_; otherwise the prompt would carry it both as
    // history and as the question.
    const auto text = prompt(context, turns_, instruction);
    turns_.push_back({true, display, context.focus});
    // Set before the host is called: an answer given during the call clears pending_ in complete,
    // and setting it afterwards would block further questions.
    pending_ = true;
    status_ = std::string(kBusyStatus);
    std::weak_ptr<int> alive = alive_;
    // The host may answer at once; the copy keeps the callback while it runs.
    const auto ask = ask_;
    ask(text, [this, alive](std::expected<std::string, std::string> result) {
        // The token is tested before any member is touched, since the conversation may be gone by
        // then.
        if (!alive.lock()) return;
        complete(std::move(result));
    });
    return Sent::sent;
}

void TutorConversation::complete(std::expected<std::string, std::string> result) {
    pending_ = false;
    if (result) {
        auto answer = std::string(trimWhiteSpace(*result));
        // An answer of nothing but white space still gets a turn, so the question does not stand
        // without a reply.
        if (answer.empty()) answer = std::string(kNoResponse);
        turns_.push_back({false, std::move(answer), std::nullopt});
        status_ = std::string(kAnsweredStatus);
    } else {
        // A failure becomes a mentor turn with the prefix, and so can enter later prompts as
        // history; the status line shows the bare error.
        turns_.push_back({false, std::string(kFailurePrefix) + result.error(), std::nullopt});
        status_ = result.error();
    }
    // Runs last, when the turns, status and pending_ are settled, so the callback can read them or
    // send the next question.
    if (onChange) onChange();
}

void TutorConversation::dispose() {
    ask_ = nullptr;
    pending_ = false;
    // Replacing the token drops its lasting owner, so the weak copies held by earlier completions
    // expire. The turns and status stay readable.
    alive_ = std::make_shared<int>(0);
}

std::string TutorConversation::historyLines(const std::vector<TutorTurn>& turns) {
    // Eight turns start at index 2 and keep the last six. The comparison comes first because the
    // unsigned subtraction would wrap for a shorter list.
    const auto first = turns.size() > kHistoryTurns ? turns.size() - kHistoryTurns : 0;
    std::string lines;
    for (auto i = first; i < turns.size(); ++i) {
        if (i > first) lines += '\n';
        lines += (turns[i].user ? "Junior Dev: " : "Mentor: ") + turns[i].text;
    }
    return lines;
}

std::string TutorConversation::prompt(const TutorPromptContext& context,
                                      const std::vector<TutorTurn>& history,
                                      const std::string& instruction) {
    // An empty diff becomes a plain sentence, so the fenced block below is not left blank.
    const std::string diff =
        context.diffText.empty() ? std::string(kNoDiff)
                                 : std::string(prefixUtf16(context.diffText, kDiffUnits));
    std::string text = "You are a clear, precise senior engineering mentor guiding a junior "
                       "developer through `" +
                       context.filePath + "` (" + context.zoneTitle + ")";
    if (context.focus) text += ", focusing on `" + *context.focus + "`";
    text += ".\n";
    text += "Help them build solid ground: explain *why* the design or recent pass is viable, "
            "what the code is attempting to achieve, and how to infer the reasoning\u2014never "
            "condescending, never vague.\n";
    text += "\nFocused code snippet:\n```\n" + context.snippet + "\n```\n";
    text += "\nRecent Git changes in this file:\n```diff\n" + diff + "\n```\n";
    // The first question has no history, so its prompt omits the heading.
    if (!history.empty())
        text += "\nPrior 1-on-1 mentor conversation:\n" + historyLines(history) + "\n";
    text += "\nDeveloper's question: " + instruction;
    return text;
}

std::string TutorConversation::focusLabel(const CodeDeclaration& declaration) {
    const auto name = declaration.name.empty() ? declaration.title : declaration.name;
    return name + " (Line " + std::to_string(declaration.line) + ")";
}

// Tags follow the order of kTutorChips, so moving a chip there means moving its case here.
std::optional<std::string> TutorConversation::chipInstruction(int tag,
                                                              const std::string& fileName) {
    switch (tag) {
    case 0:
        return "As a clear, precise senior mentor, explain what made the recent change in `" +
               fileName +
               "` viable, what invariant it protects, and how I can infer that reasoning myself.";
    case 1:
        return "Explain what this class/function is attempting to do in the broader "
               "architecture of `" +
               fileName + "` in plain English.";
    case 2:
        return std::string("Walk me line-by-line through the recent diff applied to this file "
                           "so I understand every change and don't feel left behind.");
    case 3:
        return std::string("Give me a crisp mental model and one quick check-in question to "
                           "help me internalize this pattern.");
    default: return std::nullopt;
    }
}

std::string TutorConversation::discussQuestion(const std::string& subject) {
    return "Explain `" + subject + "` & why its pass is viable";
}

std::string TutorConversation::discussInstruction(const std::string& subject) {
    return "As a clear, precise senior mentor guiding a junior developer, explain `" + subject +
           "`: what it is attempting to do in this pass, what makes any recent changes viable "
           "and safe, how it fits the architecture, and how to internalize the reasoning.";
}

std::string TutorConversation::contextLabel(const std::string& fileName,
                                            const std::optional<std::string>& focus,
                                            const std::string& diffText,
                                            const std::string& badgeText) {
    std::string label = "Mentoring on " + fileName;
    if (focus) label += " \u00B7 " + *focus;
    if (!diffText.empty()) label += " \u00B7 " + badgeText;
    return label;
}

std::string TutorConversation::welcomeMarkdown(const std::string& fileName) {
    return "### 1-on-1 Code Mentor \u2014 `" + fileName +
           "`\n"
           "Go back and forth at your own pace. Ask **why a recent change is viable**, **what "
           "the class or function is attempting to do**, or **how to trace the reasoning "
           "yourself**.\n"
           "\n"
           "- Use the **Recently Changed Files** switcher at the top to jump across modified "
           "files.\n"
           "- Click any quick question above or type your own below\u2014your mentor remembers "
           "this conversation.";
}

StyledText TutorConversation::transcript(const std::string& fileName) const {
    if (turns_.empty())
        return ChatMarkdownFormatter::format(welcomeMarkdown(fileName), kTranscriptSize, true);
    StyledText text;
    TextAttributes plain;
    plain.font.size = kTranscriptSize;
    for (std::size_t i = 0; i < turns_.size(); ++i) {
        const auto& turn = turns_[i];
        if (i > 0) text.append(u"\n\n", plain);
        TextAttributes header;
        header.font = {FontFamily::system, kHeaderSize, FontWeight::semibold, false};
        header.foreground = {turn.user ? ColorRole::controlAccent : ColorRole::systemTeal, 1.0};
        std::string line = turn.user ? "YOU" : "MENTOR";
        // Shows the focus at the time of asking, which may differ from the current selection.
        if (turn.user && turn.contextLabel) line += " \u00B7 " + *turn.contextLabel;
        text.append(utf16(line + "\n"), header);
        text.append(ChatMarkdownFormatter::format(turn.text, kTranscriptSize, false));
    }
    return text;
}

std::string fileGuideChatText(const std::string& path,
                              const std::optional<CodeDeclaration>& declaration) {
    std::string subject;
    if (declaration) {
        const auto& name = declaration->name.empty() ? declaration->title : declaration->name;
        subject = "`" + name + "` (line " + std::to_string(declaration->line) + " in `" + path +
                  "`)";
    } else {
        subject = "`" + path + "`";
    }
    return "Help me customize " + subject + ": ";
}

} // namespace vaveviv::core
