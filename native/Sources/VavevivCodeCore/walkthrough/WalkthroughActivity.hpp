#pragma once
// One observed step of a run (a model call, a tool call, a provider's draft, an agent update,
// a workspace check), decoded from an engine activity record and bounded, with every text the
// walkthrough and the transcript derive from it. Pure functions of the value; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct WalkthroughActivity {
    struct Preview {
        std::string kind; // "draft", "code", "diff", "command", "output" or "message"
        std::string text;
        bool limited = false; // the engine sent an excerpt

        friend bool operator==(const Preview&, const Preview&) = default;
    };

    enum class Kind { action, draft, message, verification };

    // Bounds of a decoded activity, in UTF-8 bytes.
    static constexpr std::size_t kMaxIdBytes = 320;
    static constexpr std::size_t kMaxPhaseBytes = 80;
    static constexpr std::size_t kMaxStatusBytes = 80;
    static constexpr std::size_t kMaxMessageBytes = 1000;
    static constexpr std::size_t kMaxDetailBytes = 2000;
    static constexpr std::size_t kMaxSourceBytes = 40;
    static constexpr std::size_t kMaxToolBytes = 80;
    static constexpr std::size_t kMaxOperationBytes = 80;
    static constexpr std::size_t kMaxFiles = 3;
    static constexpr std::size_t kMaxPathBytes = 2048;
    static constexpr std::size_t kMaxPreviewBytes = 1200;
    static constexpr std::size_t kMaxDiffPreviewBytes = 4096;

    std::string id;
    std::int64_t sequence = 1;
    std::int64_t order = 1; // the start position used for ordering
    std::string phase;
    std::string status;
    std::string message;
    std::string detail;
    // "turn", "snapshot" (the capture of the workspace before the turn) or "activity".
    std::string scope = "activity";
    std::string source;
    std::string tool;
    std::string operation;
    std::vector<std::string> files;
    std::optional<double> elapsed; // milliseconds
    std::optional<std::int64_t> exitCode;
    std::optional<std::int64_t> attempt;
    double timestamp = 0;
    std::optional<std::int64_t> outputBytes;
    std::optional<std::int64_t> outputLines;
    std::optional<std::int64_t> outputIdleMs; // since the last output
    std::optional<std::int64_t> completedSteps;
    std::optional<std::int64_t> totalSteps;
    std::optional<std::int64_t> linesAdded;
    std::optional<std::int64_t> linesRemoved;
    std::optional<Preview> preview;

    // The activity of a record, or nothing when its id, sequence, phase, status or message is
    // missing or invalid. Every other invalid key is left out silently.
    static std::optional<WalkthroughActivity> parse(const Json& record);

    // The one form in which run records keep activities; parse() gives back an equal value.
    Json retainedValue() const;

    bool isActive() const;
    Kind kind() const;
    std::string displayTitle() const;
    // `text` with a leading engine code ("[upstream_transient] HTTP 503…") in words
    // ("Provider temporarily unavailable · HTTP 503…"); any other text as it is.
    static std::string wordsForCode(std::string_view text);
    std::string previewTitle() const;
    std::string stage() const;
    std::string symbol() const; // the name of a system symbol image
    std::string caption(bool runIsLive) const;
    std::string presentedDetail(bool live, bool connected, bool paused) const;

    // Whether `path` is a safe workspace-relative path: not empty, at most 2,048 bytes, not
    // absolute, no "://" or "\", no empty or ".." part, and no control or format character.
    static bool safeRelativePath(std::string_view path);

    // `text` when it has at most `bytes` bytes; else its longest prefix of whole scalars of at
    // most bytes - 3 bytes followed by "…", so the result never exceeds `bytes`.
    static std::string boundedText(std::string_view text, std::size_t bytes);

    friend bool operator==(const WalkthroughActivity&, const WalkthroughActivity&) = default;
};

} // namespace vaveviv::core
