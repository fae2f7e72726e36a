/*
 * Runs the memory editor as a state machine around asynchronous engine requests. Lists and single
 * entries go through a one-slot read queue, while writes and removals are sent directly under the
 * saving flag. Replies come back through generation-checked handlers that either update the
 * visible state or leave a status message. A write with an unclear outcome marks the state
 * uncertain, which blocks editing and loading until the user discards the draft or settles on the
 * saved version. Methods that supersede earlier work must advance the generation before wrapping
 * their handler.
 */
#include "VavevivCodeCore/conversations/ConversationMemoryModel.hpp"

#include <algorithm>
#include <array>

#include "VavevivCodeCore/foundation/StrictFields.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

// Refusals that mean nothing was written. A marker counts only at the start of the failure's
// message: inside the text an engine may be quoting a user's key or value, and text the user
// typed must never steer what the editor believes about its draft.
constexpr std::array<std::string_view, 3> kNothingWrittenMarkers = {
    "MEMORY_EXISTS:", "MEMORY_LIMIT:", "WORK_PENDING:"};
// Kept apart from the markers above: this refusal leaves the draft uncertain and, when an entry is
// selected, opens the conflict path through reviewSaved().
constexpr std::string_view kChangedMarker = "MEMORY_CHANGED:";

bool hasExactCharacters(const std::string& text, std::size_t count) {
    return graphemeCountUpTo(text, count) == count;
}

// A null text gives an empty string, which lets fromReply() accept entries without a preview or
// value.
std::string leading(const std::string* text, std::size_t characters) {
    if (text == nullptr) return {};
    return std::string(prefixGraphemes(*text, characters));
}

} // namespace

// A missing value is accepted here because callers that need the full text check for it
// themselves: readEntry() and the write branch of mutated().
std::optional<ConversationMemoryEntry> ConversationMemoryEntry::fromReply(const Json& object) {
    const auto* id = jsonText(object, "id");
    const auto* revision = jsonText(object, "revision");
    const auto* key = jsonText(object, "key");
    const auto* category = jsonText(object, "category");
    if (!id || !revision || !key || !category) return std::nullopt;
    if (!hasExactCharacters(*id, kIdentifierCharacters) ||
        !hasExactCharacters(*revision, kIdentifierCharacters))
        return std::nullopt;
    ConversationMemoryEntry entry;
    entry.id = *id;
    entry.revision = *revision;
    entry.key = leading(key, kKeyCharacters);
    entry.category = *category;
    entry.preview = leading(jsonText(object, "preview"), kPreviewCharacters);
    entry.value = leading(jsonText(object, "value"), kValueCharacters);
    // An entry that does not state whether it is editable is treated as view-only.
    entry.editable = jsonBool(object, "editable").value_or(false);
    // An unusable time is dropped and the entry is still kept.
    if (const auto updated = jsonNumber(object, "updatedAt");
        updated && *updated > 0 && isReportTime(*updated))
        entry.updatedAt = *updated;
    return entry;
}

// The constructor is private, so std::make_shared cannot reach it. Ownership by a shared_ptr is
// required, because the request callbacks take weak_from_this().
std::shared_ptr<ConversationMemoryState> ConversationMemoryState::create(std::string conversation,
                                                                         Request request,
                                                                         Predicate available,
                                                                         Predicate writable) {
    return std::shared_ptr<ConversationMemoryState>(new ConversationMemoryState(
        std::move(conversation), std::move(request), std::move(available), std::move(writable)));
}

ConversationMemoryState::ConversationMemoryState(std::string conversation, Request request,
                                                 Predicate available, Predicate writable)
    : conversation_(std::move(conversation)), request_(std::move(request)),
      available_(std::move(available)), writable_(std::move(writable)) {}

// For a new entry only the name and the text count, so changing just the category leaves it clean.
// For a saved entry a changed category alone makes it dirty.
bool ConversationMemoryState::dirty() const {
    if (creating_) return !key_.empty() || !value_.empty();
    if (!selected_) return false;
    return key_ != selected_->key || value_ != selected_->value || category_ != selected_->category;
}

bool ConversationMemoryState::idle() const {
    return !closed_ && available() && !loading_ && !saving_ && !dirty() && !uncertain_;
}

// Uncertainty locks the fields, so the draft stays as it was sent until discard(),
// useSavedVersion() or keepDraft() clears the flag.
bool ConversationMemoryState::canEdit() const {
    return !closed_ && available() && writable() && !loading_ && !saving_ && !uncertain_ &&
           (creating_ || (selected_ && selected_->editable));
}

// Lengths are in UTF-16 units, so an emoji stored as a surrogate pair uses two: 80 of them fill
// the 160 units of a name.
bool ConversationMemoryState::canSave() const {
    // The limits apply to the texts as typed; emptiness to the trimmed texts.
    return canEdit() && dirty() && !trimWhiteSpace(key_).empty() &&
           !trimWhiteSpace(value_).empty() && utf16Length(key_) <= kMaxKeyUnits &&
           utf16Length(value_) <= kMaxValueUnits;
}

// The editable flag is not consulted, so a view-only entry can still be removed. Unsaved changes
// must be saved or discarded first.
bool ConversationMemoryState::canRemove() const {
    return !closed_ && available() && !loading_ && !saving_ && !dirty() && !uncertain_ &&
           writable() && selected_.has_value();
}

// Dirty and uncertain are deliberately absent from the test: a conflict sets uncertain and
// normally comes with an edited draft, so requiring either to be false would block the comparison.
bool ConversationMemoryState::canReview() const {
    return !closed_ && available() && !loading_ && !saving_ && conflict_ && selected_.has_value();
}

bool ConversationMemoryState::canUseSaved() const {
    return !closed_ && available() && !loading_ && !saving_ && savedVersion_.has_value();
}

// The names must match because the draft would be saved under the existing entry's id, and the
// name of a saved memory stays fixed in this editor.
bool ConversationMemoryState::canKeepDraft() const {
    return canUseSaved() && writable() && uncertain_ && savedVersion_->editable &&
           savedVersion_->key == key_;
}

void ConversationMemoryState::notify() {
    if (onChange) onChange();
}

// The generation is captured when the handler is wrapped, not when the request is sent. A caller
// that advanced it afterwards would have its own reply ignored.
ConversationMemoryState::Handler ConversationMemoryState::current(Handler handler) {
    const auto sent = generation_;
    return
        [sent, handler = std::move(handler)](ConversationMemoryState& self, RequestResult result) {
            if (self.closed_ || self.generation_ != sent) return;
            handler(self, std::move(result));
        };
}

void ConversationMemoryState::read(std::string method, Json params, Handler handler) {
    // A request that was waiting is dropped: its completion never runs.
    queuedRead_ = QueuedRead{std::move(method), std::move(params), std::move(handler)};
    drainRead();
}

// Sends the waiting read if the wire is free. The slot is emptied before the request goes out, so
// a read issued during the call can wait there.
void ConversationMemoryState::drainRead() {
    if (closed_ || reading_ || !queuedRead_) return;
    auto next = std::move(*queuedRead_);
    queuedRead_.reset();
    reading_ = true;
    std::weak_ptr<ConversationMemoryState> weak = weak_from_this();
    // `reading` is set before the call: the request function may answer inside it.
    request_(next.method, std::move(next.params),
             [weak, handler = std::move(next.handler)](RequestResult result) {
                 const auto self = weak.lock();
                 if (!self) return;
                 // Cleared before the handler runs, because listed() may call select(), whose read
                 // should go out at once. It is also cleared for outdated replies, since the
                 // generation check sits inside the handler; otherwise the queue would stall.
                 self->reading_ = false;
                 handler(*self, std::move(result));
                 self->drainRead();
             });
}

// Loads one page and closes the open entry. A missing query repeats the last one. Loading is no
// obstacle, so a new search can replace one in progress, but a dirty or uncertain draft refuses
// the call and is not lost.
void ConversationMemoryState::load(std::optional<std::string> query, std::int64_t offset,
                                   std::optional<std::string> selecting) {
    if (closed_ || !available() || saving_ || dirty() || uncertain_) return;
    if (query) query_ = std::move(*query);
    // The read on the wire cannot be recalled; moving the generation makes its reply harmless, and
    // clearing the slot drops the one still waiting.
    ++generation_;
    queuedRead_.reset();
    loading_ = true;
    selected_.reset();
    creating_ = false;
    key_.clear();
    value_.clear();
    entries_.clear();
    savedVersion_.reset();
    conflict_ = false;
    total_ = 0;
    offset_ = 0;
    more_ = false;
    limited_ = false;
    // Checked after the reset, so a search of 201 units shows an empty list with the limit
    // message, and a late reply to the previous search cannot refill it.
    if (utf16Length(query_) > kMaxQueryUnits) {
        loading_ = false;
        message_ = kLongQueryText;
        notify();
        return;
    }
    message_ = kLoadingText;
    notify();
    Json params{{"conversation", conversation_}, {"query", query_}, {"offset", offset}};
    if (selecting) params["anchor"] = *selecting;
    read("memory.list", std::move(params),
         current([selecting](ConversationMemoryState& self, RequestResult result) {
             self.listed(result, selecting);
         }));
}

bool ConversationMemoryState::namesConversation(const Json& result) const {
    const auto* named = jsonText(result, "conversation");
    return named != nullptr && *named == conversation_;
}

void ConversationMemoryState::listed(const RequestResult& result,
                                     const std::optional<std::string>& selecting) {
    // Must come before the select() call below, which refuses to run while loading.
    loading_ = false;
    if (!result) {
        message_ = errorMessage(result.error());
        notify();
        return;
    }
    if (!namesConversation(*result) || !available()) {
        message_ = kConversationChangedText;
        notify();
        return;
    }
    if (const auto* list = jsonArray(*result, "entries")) {
        // Bounds the work on an oversized reply: of 60 entries the first 50 are examined.
        // Malformed ones among them are skipped without being replaced by later ones.
        const auto looked = std::min(list->size(), kPageSize);
        for (std::size_t i = 0; i < looked; ++i) {
            if (auto entry = ConversationMemoryEntry::fromReply((*list)[i]))
                entries_.push_back(std::move(*entry));
        }
    }
    offset_ = jsonInteger(*result, "offset").value_or(0);
    total_ = jsonInteger(*result, "total").value_or(0);
    more_ = jsonBool(*result, "more").value_or(false);
    limited_ = jsonBool(*result, "limited").value_or(false);
    if (!entries_.empty())
        message_ = kSelectText;
    else
        message_ = query_.empty() ? kEmptyText : kNoMatchText;
    // Opens the requested entry when it is on this page, otherwise the first one.
    const ConversationMemoryEntry* open = entries_.empty() ? nullptr : &entries_.front();
    if (selecting) {
        const auto found = std::ranges::find(entries_, *selecting, &ConversationMemoryEntry::id);
        if (found != entries_.end()) open = &*found;
    }
    if (open != nullptr) {
        // Copied because select() notifies the window and may receive its reply immediately;
        // either could lead to entries_ being rebuilt while the id is still in use.
        const auto id = open->id;
        select(id);
    }
    notify();
}

// Clears the editor before reading the full entry, so a failed read leaves nothing selected
// instead of the previous memory under a new selection.
void ConversationMemoryState::select(const std::string& id) {
    if (closed_ || !available() || loading_ || saving_ || dirty() || uncertain_) return;
    ++generation_;
    loading_ = true;
    creating_ = false;
    selected_.reset();
    key_.clear();
    value_.clear();
    savedVersion_.reset();
    conflict_ = false;
    message_ = kLoadingEntryText;
    notify();
    read("memory.read", Json{{"conversation", conversation_}, {"id", id}},
         current([id](ConversationMemoryState& self, RequestResult result) {
             self.selectedRead(result, id);
         }));
}

std::optional<ConversationMemoryEntry> ConversationMemoryState::readEntry(
    const Json& result, const std::string& id) const {
    if (!namesConversation(result) || !available()) return std::nullopt;
    // The value must be present as text. fromReply() would turn a missing one into an empty
    // string, and the editor would present that as the memory's content.
    const auto* object = jsonMember(result, "entry");
    if (object == nullptr || !object->is_object() || !jsonText(*object, "value"))
        return std::nullopt;
    auto entry = ConversationMemoryEntry::fromReply(*object);
    if (!entry || entry->id != id) return std::nullopt;
    return entry;
}

void ConversationMemoryState::selectedRead(const RequestResult& result, const std::string& id) {
    loading_ = false;
    if (!result) {
        message_ = errorMessage(result.error());
    } else if (const auto entry = readEntry(*result, id)) {
        setEntry(*entry);
        message_ = entry->editable ? kEditableText : kViewOnlyText;
    } else {
        message_ = kReadChangedText;
    }
    notify();
}

void ConversationMemoryState::setEntry(const ConversationMemoryEntry& entry) {
    selected_ = entry;
    creating_ = false;
    key_ = entry.key;
    value_ = entry.value;
    category_ = entry.category;
}

// Starts a blank draft without contacting the engine. With no selected entry, save() sends neither
// id nor revision.
void ConversationMemoryState::newEntry() {
    if (closed_ || !available() || loading_ || saving_ || dirty() || uncertain_ || !writable())
        return;
    ++generation_;
    selected_.reset();
    creating_ = true;
    key_.clear();
    value_.clear();
    category_ = "fact";
    savedVersion_.reset();
    conflict_ = false;
    message_ = kNewEntryText;
    notify();
}

void ConversationMemoryState::edit(std::string key, std::string value, std::string category) {
    if (!canEdit()) return;
    // The name of a saved memory cannot change; the limit still speaks of what was typed.
    const bool overLimit = utf16Length(key) > kMaxKeyUnits || utf16Length(value) > kMaxValueUnits;
    // Texts over the limit are stored as well, so nothing typed is lost; canSave() then refuses
    // them until they are shortened.
    if (creating_) key_ = std::move(key);
    value_ = std::move(value);
    category_ = std::move(category);
    message_ = overLimit ? kLimitText : kEditingText;
    notify();
}

// Drops the draft and reloads the same page. This is the way out of an uncertain save, so only a
// running save or a closed editor stops it.
void ConversationMemoryState::discard() {
    // A closed editor ignores every later call.
    if (saving_ || closed_) return;
    // Taken before the reset, so the reload can reopen the same entry. The draft and the uncertain
    // flag have to be cleared first, because load() refuses to run with either.
    std::optional<std::string> remembered;
    if (selected_) remembered = selected_->id;
    uncertain_ = false;
    creating_ = false;
    selected_.reset();
    key_.clear();
    value_.clear();
    savedVersion_.reset();
    conflict_ = false;
    ++generation_;
    queuedRead_.reset();
    loading_ = false;
    const auto before = generation_;
    load(query_, offset_, std::move(remembered));
    // When the reload is refused (closed or unavailable) the cleared draft still shows.
    if (generation_ == before) notify();
}

// Fetches the stored version for comparison. The draft and the selected entry are left alone, so a
// failed read costs the user nothing and can be repeated while the conflict lasts.
void ConversationMemoryState::reviewSaved() {
    if (!canReview()) return;
    const auto kept = *selected_;
    ++generation_;
    savedVersion_.reset();
    loading_ = true;
    message_ = kLoadingSavedText;
    notify();
    read("memory.read", Json{{"conversation", conversation_}, {"id", kept.id}},
         current([kept](ConversationMemoryState& self, RequestResult result) {
             self.reviewedRead(result, kept);
         }));
}

// The reply must carry the id the review began with. On success it fills savedVersion_, which
// enables useSavedVersion() and possibly keepDraft().
void ConversationMemoryState::reviewedRead(const RequestResult& result,
                                           const ConversationMemoryEntry& kept) {
    loading_ = false;
    if (!result) {
        message_ = errorMessage(result.error()) + std::string(kPreservedSuffix);
    } else if (auto entry = readEntry(*result, kept.id)) {
        savedVersion_ = std::move(entry);
        message_ = kCompareText;
    } else {
        message_ = kSavedUnverifiedText;
    }
    notify();
}

// Requires savedVersion_ to hold a value; both callers check that through their guards. Clearing
// uncertain_ makes editing possible again.
ConversationMemoryEntry ConversationMemoryState::settleOnSavedVersion() {
    const auto saved = *savedVersion_;
    for (auto& entry : entries_)
        if (entry.id == saved.id) entry = saved;
    uncertain_ = false;
    conflict_ = false;
    return saved;
}

// Replaces the draft with the saved version in memory only; no request is sent.
void ConversationMemoryState::useSavedVersion() {
    if (!canUseSaved()) return;
    setEntry(settleOnSavedVersion());
    savedVersion_.reset();
    message_ = kShowingSavedText;
    notify();
}

// If the entry was opened at revision A and the saved version is at B, the next save sends B with
// the draft's text. savedVersion_ is kept so it can still be shown beside the draft.
void ConversationMemoryState::keepDraft() {
    if (!canKeepDraft()) return;
    // The draft stays; the next save carries the saved version's revision.
    selected_ = settleOnSavedVersion();
    message_ = kKeptDraftText;
    notify();
}

void ConversationMemoryState::save() {
    if (!canSave()) return;
    Json params{
        {"conversation", conversation_}, {"key", key_}, {"value", value_}, {"category", category_}};
    // Id and revision mark the write as a change to the selected entry, and the revision tells the
    // engine which version the draft was based on.
    if (selected_) {
        params["id"] = selected_->id;
        params["revision"] = selected_->revision;
    }
    mutate("memory.write", std::move(params));
}

void ConversationMemoryState::remove() {
    if (!canRemove()) return;
    mutate("memory.remove", Json{{"conversation", conversation_},
                                 {"id", selected_->id},
                                 {"revision", selected_->revision}});
}

// Shared path of save() and remove(). It bypasses the read queue; the saving flag keeps a second
// change from starting, since both guards test it.
void ConversationMemoryState::mutate(const std::string& method, Json params) {
    ++generation_;
    savedVersion_.reset();
    conflict_ = false;
    saving_ = true;
    message_ = method == "memory.remove" ? kRemovingText : kSavingText;
    notify();
    std::weak_ptr<ConversationMemoryState> weak = weak_from_this();
    // The handler keeps its own copy of the parameters, because the originals are moved into the
    // request and mutated() later compares the reply with what was sent.
    auto handler =
        current([method, sent = params](ConversationMemoryState& self, RequestResult result) {
            self.mutated(method, sent, result);
        });
    // `saving` and the generation are set before the call: the request function may answer
    // inside it.
    request_(method, std::move(params), [weak, handler = std::move(handler)](RequestResult result) {
        if (const auto self = weak.lock()) handler(*self, std::move(result));
    });
}

void ConversationMemoryState::mutated(const std::string& method, const Json& sent,
                                      const RequestResult& result) {
    saving_ = false;
    const bool writing = method == "memory.write";
    if (!result) {
        const auto& text = errorMessage(result.error());
        // A "MEMORY_LIMIT:" failure leaves the draft editable. Any failure without one of these
        // markers, such as a lost connection, may have happened after the write, so the state
        // becomes uncertain.
        const bool nothingWritten =
            std::ranges::any_of(kNothingWrittenMarkers,
                                [&](std::string_view marker) { return text.starts_with(marker); });
        uncertain_ = !nothingWritten;
        // A conflict needs a selected entry, since its id is what reviewSaved() reads again. For a
        // new memory the same refusal ends as a plain uncertain failure.
        conflict_ = text.starts_with(kChangedMarker) && selected_.has_value();
        savedVersion_.reset();
        if (conflict_)
            message_ = kConflictText;
        else
            message_ = text + std::string(uncertain_ ? kPreservedRefreshSuffix : kPreservedSuffix);
        notify();
        return;
    }
    const Json& reply = *result;
    // An absent flag is neither true nor false here: it fails the confirmation and also misses the
    // explained-refusal branch below, so the outcome is uncertain.
    const auto saved = jsonBool(reply, "saved");
    if (saved != true || !namesConversation(reply)) {
        // A write the engine refused and explained (its safety scan, for one) wrote nothing:
        // the reason is shown and the draft stays editable.
        const auto* reason = jsonText(reply, "error");
        if (writing && saved == false && namesConversation(reply) && reason != nullptr &&
            !trimWhiteSpace(*reason).empty()) {
            message_ = *reason + std::string(kPreservedSuffix);
        } else {
            uncertain_ = true;
            message_ = kNotConfirmedText;
        }
        notify();
        return;
    }
    // A removal may be confirmed without an entry; a write may not, as the next block checks.
    std::optional<ConversationMemoryEntry> entry;
    if (const auto* object = jsonMember(reply, "entry"); object != nullptr && object->is_object())
        entry = ConversationMemoryEntry::fromReply(*object);
    if (writing) {
        const auto* object = jsonMember(reply, "entry");
        const auto* sentKey = jsonText(sent, "key");
        // The name is sent as typed but compared after trimming, so " Tone " matches a saved
        // "Tone". The test of entry comes first because object may be null when there is no entry.
        const bool verified = entry && jsonText(*object, "value") != nullptr && sentKey &&
                              entry->key == trimWhiteSpace(*sentKey);
        if (!verified) {
            uncertain_ = true;
            message_ = kEntryUnverifiedText;
            notify();
            return;
        }
        // The engine may keep a shortened copy; the draft is then not what was saved.
        const auto* sentValue = jsonText(sent, "value");
        // The value is compared exactly, without trimming. The cut to 8000 characters in
        // fromReply() cannot cause a mismatch, as canSave() already limits the text to 8000 UTF-16
        // units.
        if (jsonBool(reply, "truncated") == true || !sentValue || entry->value != *sentValue) {
            uncertain_ = true;
            message_ = kShortenedText;
            notify();
            return;
        }
    }
    // The saved draft has to be cleared before load(), which would otherwise see it as unsaved
    // changes and refuse.
    creating_ = false;
    selected_.reset();
    key_.clear();
    value_.clear();
    savedVersion_.reset();
    conflict_ = false;
    std::optional<std::string> selecting;
    if (entry) selecting = entry->id;
    // After a write the search is emptied, so an old filter cannot hide the saved entry. After a
    // removal the search is kept. Both return to the first page.
    load(writing ? std::optional<std::string>("") : std::optional<std::string>(query_), 0,
         std::move(selecting));
    notify();
}

// Final, since nothing resets closed_. Replies still on the way are ignored, and the draft is
// dropped without a prompt or a notification, so any question about unsaved work must come before
// this call.
void ConversationMemoryState::close() {
    closed_ = true;
    ++generation_;
    queuedRead_.reset();
    selected_.reset();
    creating_ = false;
    uncertain_ = false;
    saving_ = false;
    key_.clear();
    value_.clear();
    savedVersion_.reset();
    conflict_ = false;
}

} // namespace vaveviv::core
