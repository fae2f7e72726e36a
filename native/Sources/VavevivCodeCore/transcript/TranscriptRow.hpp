#pragma once
// One entry of a workspace window's transcript. The window derives every row afresh from its
// run records and side questions, and compares old and new rows field by field to decide how
// little of the table it must redraw, so equality covers every field.

#include <optional>
#include <string>
#include <string_view>

namespace vaveviv::core {

// How a row is drawn: its surface colours, alignment, icon or chevron and fonts.
enum class TranscriptRole { user, activity, agent };

struct TranscriptRow {
    std::string id; // unique in the transcript; also the key of the expanded-rows set
    std::string title;
    std::string text;
    bool activity = false; // shows activity rather than conversation
    bool user = false; // the user's own message
    std::optional<std::string> checkpoint;
    std::optional<std::string> evidence;
    bool automatic = false; // an instruction the system started itself
    std::optional<std::string> runID;
    std::optional<std::string> activityID;
    std::optional<std::string> actionTitle;
    std::optional<std::string> diffText;
    std::optional<std::string> diffFile;
    std::optional<std::string> diffStats;
    bool diffLive = false; // the previewed diff is still changing
    // Stands under a running turn until its first activity arrives; the row limits do not
    // count it, so it never pushes a real row out.
    bool waiting = false;

    friend bool operator==(const TranscriptRow&, const TranscriptRow&) = default;

    // The user flag wins over the activity flag; a row with neither is the agent's. A repair
    // instruction (automatic, not user) therefore reads as the agent's.
    TranscriptRole role() const {
        if (user) return TranscriptRole::user;
        return activity ? TranscriptRole::activity : TranscriptRole::agent;
    }
    // "user", "activity" or "agent", as the probe report lists roles.
    std::string_view roleName() const {
        switch (role()) {
        case TranscriptRole::user: return "user";
        case TranscriptRole::activity: return "activity";
        case TranscriptRole::agent: return "agent";
        }
        return "agent";
    }
};

} // namespace vaveviv::core
