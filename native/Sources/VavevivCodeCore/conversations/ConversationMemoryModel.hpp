#pragma once
// The model of the conversation memory editor: one saved memory as the engine reports it, and
// the editor's state bound to one conversation. The state owns every rule of the editor (what
// may be done when, what each request sends, what each reply must hold, every status text);
// its window only draws it and forwards the user's actions. It talks to the engine only
// through the request function it is given, on the main thread.
//
// Ordering without locks: every operation that supersedes earlier replies moves `generation`;
// each completion holds the state weakly with the generation it was sent under, so a reply
// after a newer operation, after close() or after the state is released changes nothing. At
// most one list or read is on the wire and at most one waits; a newer one replaces the waiting
// one, so fast typing in the search sends no backlog.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/conversations/ConversationMemoryWindow.hpp"
#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct ConversationMemoryEntry {
    static constexpr std::size_t kIdentifierCharacters = 64;
    static constexpr std::size_t kKeyCharacters = 160;
    static constexpr std::size_t kPreviewCharacters = 120;
    static constexpr std::size_t kValueCharacters = 8000;

    std::string id;
    std::string revision;
    std::string key;
    std::string category;
    std::string preview;
    std::string value;
    bool editable = false;
    std::optional<double> updatedAt; // milliseconds since 1970-01-01 UTC

    // One entry object of a reply, or nothing when "id", "revision", "key" or "category" is
    // missing or not text, or an identifier is not 64 characters long. Characters are
    // user-perceived characters; only the identifiers' length is checked.
    static std::optional<ConversationMemoryEntry> fromReply(const Json& object);

    friend bool operator==(const ConversationMemoryEntry&,
                           const ConversationMemoryEntry&) = default;
};

class ConversationMemoryState : public std::enable_shared_from_this<ConversationMemoryState> {
public:
    using Request = std::function<void(const std::string&, Json, Completion)>;
    using Predicate = std::function<bool()>;

    static constexpr std::size_t kPageSize = 50;
    // The editor's own limits count UTF-16 code units, as the text fields do.
    static constexpr std::size_t kMaxKeyUnits = 160;
    static constexpr std::size_t kMaxValueUnits = 8000;
    static constexpr std::size_t kMaxQueryUnits = 200;

    static constexpr std::string_view kLoadingText = "Loading conversation memory…";
    static constexpr std::string_view kLongQueryText = "Keep the search under 200 characters.";
    static constexpr std::string_view kConversationChangedText =
        "Conversation changed. Reopen memory from the selected conversation.";
    static constexpr std::string_view kSelectText = "Select a memory to read or edit it.";
    static constexpr std::string_view kEmptyText =
        "No saved memory. Add a preference or fact for future instructions in this conversation.";
    static constexpr std::string_view kNoMatchText = "No matching memories. Try another search.";
    static constexpr std::string_view kLoadingEntryText = "Loading memory…";
    static constexpr std::string_view kEditableText =
        "Changes apply to future instructions in this conversation.";
    static constexpr std::string_view kViewOnlyText =
        "This entry can only be viewed here. Its format or size is outside the editor limits.";
    static constexpr std::string_view kReadChangedText =
        "Memory changed or became unavailable. Refresh to try again.";
    static constexpr std::string_view kNewEntryText =
        "Give this memory a name and write what ZIVI should remember.";
    static constexpr std::string_view kLimitText =
        "Use up to 160 characters for the name and 8,000 for the memory.";
    static constexpr std::string_view kEditingText =
        "Save or discard changes before selecting another memory.";
    static constexpr std::string_view kLoadingSavedText =
        "Loading the saved version. Your draft stays here.";
    static constexpr std::string_view kCompareText =
        "Compare the saved version with your draft, then choose which version to keep. Nothing "
        "has been written.";
    static constexpr std::string_view kSavedUnverifiedText =
        "Could not verify the saved version. Your draft is preserved.";
    static constexpr std::string_view kShowingSavedText =
        "Showing the saved version. No changes were written.";
    static constexpr std::string_view kKeptDraftText =
        "Your draft is ready to edit. Save Memory replaces the saved version shown below.";
    static constexpr std::string_view kSavingText = "Saving memory…";
    static constexpr std::string_view kRemovingText = "Removing memory…";
    static constexpr std::string_view kConflictText =
        "This memory changed after you opened it. Your draft is preserved. Choose Compare Saved "
        "Version to review both versions.";
    static constexpr std::string_view kNotConfirmedText =
        "The save was not confirmed. Keep your draft, then discard and refresh to inspect the "
        "saved state.";
    static constexpr std::string_view kEntryUnverifiedText =
        "The saved entry could not be verified. Keep your draft, then discard and refresh to "
        "inspect it.";
    static constexpr std::string_view kShortenedText =
        "ZIVI saved a shortened copy of this memory. Your full draft is preserved; copy it, then "
        "choose Discard & Refresh to see what was saved.";
    static constexpr std::string_view kPreservedSuffix = " Your draft is preserved.";
    static constexpr std::string_view kPreservedRefreshSuffix =
        " Your draft is preserved. Discard and refresh before trying again.";

    // A state for `conversation`; nothing is sent until the window's first presentation loads.
    static std::shared_ptr<ConversationMemoryState> create(std::string conversation,
                                                           Request request, Predicate available,
                                                           Predicate writable);
    ConversationMemoryState(const ConversationMemoryState&) = delete;
    ConversationMemoryState& operator=(const ConversationMemoryState&) = delete;

    // Called after visible changes; set by the window.
    std::function<void()> onChange;

    const std::string& conversation() const { return conversation_; }
    bool available() const { return available_ && available_(); }
    bool writable() const { return writable_ && writable_(); }
    const std::vector<ConversationMemoryEntry>& entries() const { return entries_; }
    const std::optional<ConversationMemoryEntry>& selected() const { return selected_; }
    const std::optional<ConversationMemoryEntry>& savedVersion() const { return savedVersion_; }
    bool conflict() const { return conflict_; }
    const std::string& key() const { return key_; }
    const std::string& value() const { return value_; }
    const std::string& category() const { return category_; }
    const std::string& query() const { return query_; }
    std::int64_t offset() const { return offset_; }
    std::int64_t total() const { return total_; }
    bool more() const { return more_; }
    bool limited() const { return limited_; }
    bool loading() const { return loading_; }
    bool saving() const { return saving_; }
    bool creating() const { return creating_; }
    bool uncertain() const { return uncertain_; }
    const std::string& message() const { return message_; }
    std::int64_t generation() const { return generation_; }
    bool closed() const { return closed_; }
    bool reading() const { return reading_; }
    bool readWaiting() const { return queuedRead_.has_value(); }

    // Derived predicates, computed on each use.
    bool dirty() const;
    bool canEdit() const;
    bool canSave() const;
    bool canRemove() const;
    bool canReview() const;
    bool canUseSaved() const;
    bool canKeepDraft() const;
    // Not closed, available, and nothing loading, saving, dirty or uncertain.
    bool idle() const;
    ConversationMemoryWork work() const { return {dirty(), uncertain_, saving_}; }

    // Each checks its own guard first and does nothing at all when it fails.
    void load(std::optional<std::string> query, std::int64_t offset,
              std::optional<std::string> selecting);
    void select(const std::string& id);
    void newEntry();
    void edit(std::string key, std::string value, std::string category);
    void discard();
    void reviewSaved();
    void useSavedVersion();
    void keepDraft();
    void save();
    void remove();
    void close();

private:
    // The saved version replaces its entry in the list and ends the conflict; returns it.
    ConversationMemoryEntry settleOnSavedVersion();
    using Handler = std::function<void(ConversationMemoryState&, RequestResult)>;
    struct QueuedRead {
        std::string method;
        Json params;
        Handler handler;
    };

    ConversationMemoryState(std::string conversation, Request request, Predicate available,
                            Predicate writable);

    void notify();
    // Sends a list or read request through the one-slot queue; `handler` runs only while the
    // state exists, is open and is still at `generation`.
    void read(std::string method, Json params, Handler handler);
    void drainRead();
    void mutate(const std::string& method, Json params);
    void setEntry(const ConversationMemoryEntry& entry);
    // The reply handlers.
    void listed(const RequestResult& result, const std::optional<std::string>& selecting);
    void selectedRead(const RequestResult& result, const std::string& id);
    void reviewedRead(const RequestResult& result, const ConversationMemoryEntry& kept);
    void mutated(const std::string& method, const Json& sent, const RequestResult& result);
    // The entry of a "memory.read" result, or nothing when the reply fails its checks.
    std::optional<ConversationMemoryEntry> readEntry(const Json& result,
                                                     const std::string& id) const;
    bool namesConversation(const Json& result) const;
    // Wraps `handler` so it runs only for the current generation of a live, open state.
    Handler current(Handler handler);

    const std::string conversation_;
    const Request request_;
    const Predicate available_;
    const Predicate writable_;
    std::vector<ConversationMemoryEntry> entries_;
    std::optional<ConversationMemoryEntry> selected_;
    std::optional<ConversationMemoryEntry> savedVersion_;
    bool conflict_ = false;
    std::string key_;
    std::string value_;
    std::string category_ = "fact";
    std::string query_;
    std::int64_t offset_ = 0;
    std::int64_t total_ = 0;
    bool more_ = false;
    bool limited_ = false;
    bool loading_ = false;
    bool saving_ = false;
    bool creating_ = false;
    bool uncertain_ = false;
    std::string message_{kLoadingText};
    std::int64_t generation_ = 0;
    bool closed_ = false;
    bool reading_ = false;
    std::optional<QueuedRead> queuedRead_;
};

} // namespace vaveviv::core
