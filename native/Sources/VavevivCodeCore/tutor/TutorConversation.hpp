#pragma once
// The code tutor's mentor conversation without its widgets: the turns, the one question that
// may be outstanding, the status line, the prompt each question is wrapped in and the texts of
// the page. The host answers through a callback; its completion is ignored once the
// conversation is disposed or gone. One thread (the window's); the host completes there too.

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/StyledText.hpp"
#include "VavevivCodeCore/transcript/CodeOutline.hpp"

namespace vaveviv::core {

class TutorOutlineModel;

struct TutorTurn {
    bool user = false;
    // A question as displayed, an answer, or a failure line; Markdown.
    std::string text;
    // For a question: the declaration in focus when it was asked.
    std::optional<std::string> contextLabel;

    friend bool operator==(const TutorTurn&, const TutorTurn&) = default;
};

struct TutorChip {
    std::string_view title;
    std::string_view toolTip;
};

inline constexpr std::array<TutorChip, 4> kTutorChips{{
    {"Why this change is viable",
     "As a senior mentor, explain what made the recent change viable, what invariant it "
     "protects, and how I can reason about it myself."},
    {"Architecture & intent",
     "Explain what this class/function is attempting to do in the broader architecture, in "
     "plain English."},
    {"Walk through the diff",
     "Walk me line-by-line through the recent changes applied to this file so I don't feel "
     "left behind."},
    {"Help me internalize this",
     "Give me a crisp mental model and one quick check-in question so I can internalize this "
     "pattern."},
}};

// What a question's prompt carries besides the conversation.
struct TutorPromptContext {
    std::string filePath;
    std::string zoneTitle;
    std::optional<std::string> focus;
    // The focused declaration's snippet, else the start of the file.
    std::string snippet;
    // The file's uncommitted diff, whole; the prompt keeps only its start.
    std::string diffText;

    static TutorPromptContext of(const TutorOutlineModel& outline);
};

class TutorConversation {
public:
    using Answer = std::function<void(std::expected<std::string, std::string>)>;
    using Ask = std::function<void(const std::string& prompt, Answer)>;

    // Units of the file's start sent without a selection, and of the diff sent at most. Both are
    // UTF-16 units, and a cut never splits a surrogate pair, so the request stays valid JSON.
    static constexpr std::size_t kFileStartUnits = 800;
    static constexpr std::size_t kDiffUnits = 2000;
    static constexpr std::size_t kHistoryTurns = 6;

    static constexpr std::string_view kInitialStatus =
        "Go back and forth freely \u2014 your mentor sees the file, recent diff, and your prior "
        "questions.";
    static constexpr std::string_view kNoHostStatus =
        "Connect to ZIVI in the workspace to chat 1-on-1 with your mentor.";
    static constexpr std::string_view kBusyStatus = "Your mentor is preparing an explanation\u2026";
    static constexpr std::string_view kAnsweredStatus =
        "Ask a follow-up question, or switch files in the top bar to keep exploring.";
    static constexpr std::string_view kNoResponse = "No response received.";
    static constexpr std::string_view kFailurePrefix = "**Tutor unavailable:** ";
    static constexpr std::string_view kNoDiff = "No uncommitted Git changes in this file.";

    explicit TutorConversation(Ask ask);
    ~TutorConversation();
    TutorConversation(const TutorConversation&) = delete;
    TutorConversation& operator=(const TutorConversation&) = delete;

    // Called after a completion changed the turns and the status.
    std::function<void()> onChange;

    const std::vector<TutorTurn>& turns() const { return turns_; }
    bool pending() const { return pending_; }
    const std::string& status() const { return status_; }
    bool canAsk() const { return static_cast<bool>(ask_); }

    enum class Sent { dropped, noHost, sent };
    // Sends one question: dropped while another is outstanding; without a host only the status
    // line changes. `display` is what the transcript and later prompts show.
    Sent send(const std::string& display, const std::string& instruction,
              const TutorPromptContext& context);
    // Drops the host; an answer still outstanding is ignored when it comes.
    void dispose();

    // The whole prompt for `instruction`, with `history` being the turns before it.
    static std::string prompt(const TutorPromptContext& context,
                              const std::vector<TutorTurn>& history,
                              const std::string& instruction);
    // The last six turns as "Junior Dev: " and "Mentor: " lines.
    static std::string historyLines(const std::vector<TutorTurn>& turns);

    static std::string focusLabel(const CodeDeclaration& declaration);
    // The full instruction of a chip; none for a tag outside the table.
    static std::optional<std::string> chipInstruction(int tag, const std::string& fileName);
    // "Discuss 1-on-1 →": the question shown and the instruction sent about `subject`.
    static std::string discussQuestion(const std::string& subject);
    static std::string discussInstruction(const std::string& subject);
    // The line over the transcript.
    static std::string contextLabel(const std::string& fileName,
                                    const std::optional<std::string>& focus,
                                    const std::string& diffText, const std::string& badgeText);
    // What the transcript shows before the first question, as Markdown.
    static std::string welcomeMarkdown(const std::string& fileName);
    // The whole transcript: the welcome without turns, else each turn under its header.
    StyledText transcript(const std::string& fileName) const;

    static constexpr double kTranscriptSize = 13.5;
    static constexpr double kHeaderSize = 10.5;

private:
    void complete(std::expected<std::string, std::string> result);

    Ask ask_;
    std::vector<TutorTurn> turns_;
    bool pending_ = false;
    std::string status_{kInitialStatus};
    // Completions hold this weakly: none runs once the conversation is disposed or gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The composer's text when the file guide hands a question over to the main conversation:
// about the declaration when there is one, else about the file at `path`.
std::string fileGuideChatText(const std::string& path,
                              const std::optional<CodeDeclaration>& declaration);

} // namespace vaveviv::core
