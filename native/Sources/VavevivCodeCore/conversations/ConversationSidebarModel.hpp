#pragma once
// The conversation sidebar's state, without widgets: the page the window fed it, the rows the
// search leaves, the status line, which controls take input, and the guards every user action
// passes before the sidebar reports it. The sidebar sends nothing itself.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

struct ConversationSummary {
    std::string id;
    std::string title;
    std::string detail;
    friend bool operator==(const ConversationSummary&, const ConversationSummary&) = default;
};

class ConversationSidebarModel {
public:
    static constexpr std::string_view kConnecting = "Connecting to ZIVI…";
    static constexpr std::string_view kNoMatchEarlier =
        "No match on this page. Choose Earlier conversations to keep searching.";
    static constexpr std::string_view kNoMatch = "No matching conversations on this page.";
    static constexpr std::string_view kCanSwitchTip = "Start with a fresh conversation";
    static constexpr std::string_view kCannotSwitchTip =
        "Finish or stop current work before switching conversations";

    // The window's feed.
    void update(std::vector<ConversationSummary> conversations, std::optional<std::string> selected,
                bool hasEarlier, bool hasLatest, bool canSwitch, std::string message);
    void setCanSwitch(bool canSwitch);
    // Why no list can come yet: the folder cannot be read, or the engine failed. Until a list
    // arrives it is shown instead of "Connecting to ZIVI…", which would blame a start that is
    // not under way. Takes effect at once.
    void setUnavailable(std::optional<std::string> reason);
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    // Takes effect at the next render.
    void setSupportsDeletion(bool value) { supportsDeletion_ = value; }
    // The search field's text; the rows follow it at once.
    void setSearch(std::string text);
    // After this every guard refuses.
    void dispose() { disposed_ = true; }

    // What the sidebar shows.
    const std::vector<ConversationSummary>& all() const { return all_; }
    const std::vector<ConversationSummary>& visible() const { return visible_; }
    const std::optional<std::string>& selected() const { return selected_; }
    // The visible row of the current conversation, which the list highlights.
    std::optional<std::size_t> selectedRow() const;
    std::string status() const;
    bool statusHidden() const { return status().empty(); }
    bool updated() const { return updated_; }
    bool canSwitch() const { return canSwitch_; }
    bool createEnabled() const { return updated_ && canSwitch_; }
    std::string_view createToolTip() const { return canSwitch_ ? kCanSwitchTip : kCannotSwitchTip; }
    bool moreShown() const { return moreShown_; }
    bool recentShown() const { return recentShown_; }
    bool deleteShown() const { return supportsDeletion_; }
    bool supportsDeletion() const { return supportsDeletion_; }
    const std::string& navigationMessage() const { return navigationMessage_; }
    bool hasEarlierConversations() const { return hasEarlier_; }
    bool disposed() const { return disposed_; }

    // Guards: what a user action reports, if anything.
    // A row chosen in the list (a click, the arrow keys or a context click): its id when the
    // list takes input, the row exists and it is not the current conversation.
    std::optional<std::string> choose(std::size_t row) const;
    // A row's delete button: its id while the list takes input.
    std::optional<std::string> remove(std::size_t row) const;
    // A row's options button: the row, whatever the switching state.
    std::optional<ConversationSummary> options(std::size_t row) const;
    // A context click: the row while the list takes input.
    std::optional<ConversationSummary> contextMenu(std::size_t row) const;
    // "New conversation", "Earlier conversations", "Latest conversations": their buttons'
    // enabled state decides.
    bool mayCreate() const { return !disposed_ && createEnabled(); }
    bool mayPage() const { return !disposed_ && canSwitch_; }

private:
    void render();

    std::vector<ConversationSummary> all_;
    std::vector<ConversationSummary> visible_;
    std::optional<std::string> selected_;
    std::string search_;
    std::string navigationMessage_;
    std::optional<std::string> unavailable_;
    bool hasEarlier_ = false;
    bool moreShown_ = false;
    bool recentShown_ = false;
    bool canSwitch_ = false;
    bool updated_ = false;
    bool supportsDeletion_ = false;
    bool disposed_ = false;
};

} // namespace vaveviv::core
