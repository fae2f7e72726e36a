// ctest-labels: s19
// The conversation memory editor's model: entries built from replies, the guards of every
// operation, the one-slot read queue, stale replies, and the outcomes of writes and removes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conversations/ConversationMemoryTestSupport.hpp"
#include "AppTestSupport.hpp"

namespace {

using vaveviv::core::ConversationMemoryEntry;
using vaveviv::core::ConversationMemoryState;
using vaveviv::core::Json;
using vaveviv::testing::memoryEntry;
using vaveviv::testing::MemoryHarness;
using vaveviv::testing::memoryId;
using State = ConversationMemoryState;

using vaveviv::testing::repeated;

TEST(ConversationMemoryEntry, BuildsOnlyFromWellFormedObjects) {
    // The cases change a copy of this one valid entry, so a refusal can only come from the single
    // change the case makes.
    const auto base = memoryEntry(1, "name", "value");
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool builds;
    };
    const std::vector<Case> cases = {
        {"well formed", [](Json&) {}, true},
        {"id of 63", [](Json& e) { e["id"] = std::string(63, 'a'); }, false},
        {"id of 65", [](Json& e) { e["id"] = std::string(65, 'a'); }, false},
        {"revision of 63", [](Json& e) { e["revision"] = std::string(63, 'b'); }, false},
        {"revision of 65", [](Json& e) { e["revision"] = std::string(65, 'b'); }, false},
        // 64 characters of two bytes each: characters are counted, not bytes.
        {"id of 64 two-byte characters", [](Json& e) { e["id"] = repeated("ü", 64); }, true},
        {"id of 63 flags", [](Json& e) { e["id"] = repeated("🇩🇪", 63); }, false},
        {"id not text", [](Json& e) { e["id"] = 5; }, false},
        {"missing key", [](Json& e) { e.erase("key"); }, false},
        {"category null", [](Json& e) { e["category"] = nullptr; }, false},
        {"missing preview and value",
         [](Json& e) {
             // An entry still builds without preview and value. Whether a value is required is
             // decided by the operation: opening an entry and confirming a write both refuse a
             // reply that lacks it.
             e.erase("preview");
             e.erase("value");
         },
         true},
    };
    for (const auto& c : cases) {
        auto object = base;
        c.change(object);
        EXPECT_EQ(ConversationMemoryEntry::fromReply(object).has_value(), c.builds) << c.name;
    }
}

TEST(ConversationMemoryEntry, CutsTextsAndReadsDatesAndFlagsTolerantly) {
    // Each text is over its own limit: 170 characters for the name are cut to 160, 130 for the
    // preview to 120 and 8,100 for the value to 8,000. The name uses a two-byte letter, so the
    // kept 160 characters are 320 bytes and a cut by bytes would show.
    auto object = memoryEntry(1, repeated("é", 170), repeated("x", 8100));
    object["preview"] = repeated("p", 130);
    auto entry = ConversationMemoryEntry::fromReply(object);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->key, repeated("é", 160));
    EXPECT_EQ(entry->preview.size(), 120u);
    EXPECT_EQ(entry->value.size(), 8000u);
    EXPECT_TRUE(entry->editable);

    // A missing flag and the text "true" both read as not editable, so a malformed reply cannot
    // open an entry for editing.
    object.erase("editable");
    EXPECT_FALSE(ConversationMemoryEntry::fromReply(object)->editable);
    object["editable"] = "true";
    EXPECT_FALSE(ConversationMemoryEntry::fromReply(object)->editable);

    // An unusable date costs only the date: the entry is still built, with updatedAt empty. Zero,
    // negative numbers and text give no date. The upper bound is inclusive: 253402300799000 is
    // kept and a number 1 higher is dropped.
    const std::vector<std::pair<Json, std::optional<double>>> dates = {
        {0, std::nullopt},
        {-5, std::nullopt},
        {"1700000000000", std::nullopt},
        {253402300799001.0, std::nullopt},
        {253402300799000.0, 253402300799000.0},
        {1, 1.0},
    };
    for (const auto& [value, expected] : dates) {
        object["updatedAt"] = value;
        const auto built = ConversationMemoryEntry::fromReply(object);
        ASSERT_TRUE(built) << value;
        EXPECT_EQ(built->updatedAt, expected) << value;
    }
}

TEST(ConversationMemoryState, StartsLoadingAndListsThenOpensTheFirstEntry) {
    // Creating the editor sends nothing although its message already says it is loading; the first
    // request goes out with load().
    MemoryHarness h;
    EXPECT_EQ(h.state->message(), "Loading conversation memory…");
    EXPECT_EQ(h.state->category(), "fact");
    EXPECT_TRUE(h.sent.empty());
    h.state->load(std::nullopt, 0, std::nullopt);
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.last().method, "memory.list");
    EXPECT_EQ(h.last().params, (Json{{"conversation", "conv-1"}, {"query", ""}, {"offset", 0}}));
    EXPECT_TRUE(h.state->loading());
    EXPECT_TRUE(h.state->reading());

    // A list reply that holds entries leads straight to a read of the first one, so one load()
    // takes two replies to finish. Later tests rely on this when they answer twice in a row.
    h.replyLast(h.page({memoryEntry(1, "a", "one"), memoryEntry(2, "b", "two")}));
    ASSERT_EQ(h.sent.size(), 2u);
    EXPECT_EQ(h.last().method, "memory.read");
    EXPECT_EQ(h.last().params, (Json{{"conversation", "conv-1"}, {"id", memoryId(1)}}));
    EXPECT_EQ(h.state->message(), "Loading memory…");
    h.replyLast(h.readReply(memoryEntry(1, "a", "one")));
    ASSERT_TRUE(h.state->selected());
    EXPECT_EQ(h.state->key(), "a");
    EXPECT_EQ(h.state->value(), "one");
    EXPECT_FALSE(h.state->dirty());
    EXPECT_FALSE(h.state->loading());
    EXPECT_EQ(h.state->message(), "Changes apply to future instructions in this conversation.");

    // A read-only entry reads so.
    h.state->select(memoryId(2));
    h.replyLast(h.readReply(memoryEntry(2, "b", "two", false)));
    EXPECT_EQ(
        h.state->message(),
        "This entry can only be viewed here. Its format or size is outside the editor limits.");
    EXPECT_FALSE(h.state->canEdit());
}

TEST(ConversationMemoryState, ListRepliesAreVerifiedAndCut) {
    MemoryHarness h;
    h.state->load(std::nullopt, 0, std::nullopt);
    // The list is cut to 50 entries before broken ones are skipped. Of the first 50, number 3 has
    // a bad id, which leaves 49; skipping first and cutting afterwards would leave 50. The total
    // of 60 is taken from the reply, not counted from the entries.
    std::vector<Json> sixty;
    for (int i = 0; i < 60; ++i) sixty.push_back(memoryEntry(i, "k" + std::to_string(i), "v"));
    sixty[3]["id"] = "short"; // skipped, the others stay
    h.replyLast(h.page(sixty, 0, 60, true));
    EXPECT_EQ(h.state->entries().size(), 49u);
    EXPECT_EQ(h.state->total(), 60);
    EXPECT_TRUE(h.state->more());

    // A page that names another conversation is refused as a whole. No entry is shown and, as the
    // count of one request proves, none is opened.
    MemoryHarness other;
    other.state->load(std::nullopt, 0, std::nullopt);
    auto reply = other.page({memoryEntry(1, "a", "b")});
    reply["conversation"] = "conv-2";
    other.replyLast(reply);
    EXPECT_EQ(other.state->message(),
              "Conversation changed. Reopen memory from the selected conversation.");
    EXPECT_TRUE(other.state->entries().empty());
    EXPECT_EQ(other.sent.size(), 1u);

    MemoryHarness empty;
    empty.state->load(std::nullopt, 0, std::nullopt);
    // Wrong types inside a reply for the right conversation are read as absent: entries that are
    // text become an empty list and an offset that is text becomes 0.
    empty.replyLast(Json{{"conversation", "conv-1"}, {"entries", "nope"}, {"offset", "x"}});
    EXPECT_EQ(empty.state->message(),
              "No saved memory. Add a preference or fact for future instructions in this "
              "conversation.");
    EXPECT_EQ(empty.state->offset(), 0);
    // An empty page means different things with and without a search, so the message depends on
    // the query that was sent.
    empty.state->load(std::string("zzz"), 0, std::nullopt);
    empty.replyLast(empty.page({}));
    EXPECT_EQ(empty.state->message(), "No matching memories. Try another search.");

    MemoryHarness failed;
    failed.state->load(std::nullopt, 0, std::nullopt);
    failed.failLast("Workspace closed.");
    EXPECT_EQ(failed.state->message(), "Workspace closed.");
    EXPECT_FALSE(failed.state->loading());
}

TEST(ConversationMemoryState, ALongSearchSendsNothing) {
    MemoryHarness h;
    // The length is checked before anything is sent. The long text still becomes the query, so the
    // typed text is not lost, and loading stays off because no reply is to come.
    h.state->load(repeated("q", 201), 0, std::nullopt);
    EXPECT_TRUE(h.sent.empty());
    EXPECT_EQ(h.state->message(), "Keep the search under 200 characters.");
    EXPECT_EQ(h.state->query(), repeated("q", 201));
    EXPECT_FALSE(h.state->loading());
    // Each of these symbols takes two UTF-16 units, so 100 of them make exactly 200 units, which
    // is still accepted. The measure is neither bytes nor visible characters.
    h.state->load(repeated("😀", 100), 0, std::nullopt); // 200 UTF-16 units
    EXPECT_EQ(h.sent.size(), 1u);
}

TEST(ConversationMemoryState, WhileAListIsOnTheWireOnlyTheLastLoadFollows) {
    MemoryHarness h;
    // One read may be on the wire and one may wait. "a" is sent; "ab", "abc" and "abcd" take the
    // waiting place in turn, each replacing the one before, so typing quickly costs two requests
    // instead of four.
    h.state->load(std::string("a"), 0, std::nullopt);
    for (const char* query : {"ab", "abc", "abcd"})
        h.state->load(std::string(query), 0, std::nullopt);
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_TRUE(h.state->readWaiting());
    // The reply to "a" is outdated by the later loads, so its entry is not shown. It still
    // matters, because its arrival frees the wire for the waiting load.
    h.reply(0, h.page({memoryEntry(1, "a", "b")}));
    // The first reply changed nothing; the last load is sent now.
    EXPECT_TRUE(h.state->entries().empty());
    ASSERT_EQ(h.sent.size(), 2u);
    EXPECT_EQ(h.sent[1].params["query"], "abcd");
    EXPECT_TRUE(h.state->loading());
    h.reply(1, h.page({}));
    EXPECT_EQ(h.state->message(), "No matching memories. Try another search.");
    EXPECT_EQ(h.sent.size(), 2u);
}

TEST(ConversationMemoryState, StaleRepliesChangeNothing) {
    // After a newer operation.
    MemoryHarness h;
    h.browse({memoryEntry(1, "a", "one"), memoryEntry(2, "b", "two")});
    // Leaves a read unanswered; the load after it must then wait, and the reply to the read must
    // not open entry 2.
    h.state->select(memoryId(2));
    // The index of the read just sent. Replying by index keeps aiming at that request whatever is
    // sent later.
    const auto readIndex = h.sent.size() - 1;
    h.state->load(std::string("b"), 0, std::nullopt); // waits for the read on the wire
    EXPECT_EQ(h.sent.size(), readIndex + 1);
    h.reply(readIndex, h.readReply(memoryEntry(2, "b", "two")));
    // The load had already given up the selection, and the late read does not bring it back.
    EXPECT_FALSE(h.state->selected());
    EXPECT_EQ(h.state->key(), "");
    EXPECT_EQ(h.last().method, "memory.list");
    EXPECT_TRUE(h.state->loading());

    // After close().
    MemoryHarness closed;
    closed.state->load(std::nullopt, 0, std::nullopt);
    closed.state->close();
    // Counted after close(), so that a notification made by closing itself does not hide one
    // caused by the late reply.
    const auto changes = closed.changes;
    closed.replyLast(closed.page({memoryEntry(1, "a", "one")}));
    EXPECT_TRUE(closed.state->entries().empty());
    EXPECT_EQ(closed.sent.size(), 1u);
    EXPECT_EQ(closed.changes, changes);
    // Closing is final: a later load() sends nothing.
    closed.state->load(std::nullopt, 0, std::nullopt);
    EXPECT_EQ(closed.sent.size(), 1u);

    // After release.
    MemoryHarness released;
    released.state->load(std::nullopt, 0, std::nullopt);
    // The request's completion outlives the editor here, so it must cope with the editor being
    // gone when the reply arrives.
    released.state.reset();
    released.replyLast(released.page({memoryEntry(1, "a", "one")})); // no crash, nothing sent
    EXPECT_EQ(released.sent.size(), 1u);
}

TEST(ConversationMemoryState, ClosingWithAWriteOutstandingIgnoresItsReply) {
    MemoryHarness h;
    h.browse({memoryEntry(1, "a", "one")});
    h.state->edit("a", "changed", "fact");
    h.state->save();
    // close() ends the saving state at once, without waiting for the engine. The reply below would
    // confirm the write in an open editor and start a reload; here the write must stay the last
    // request.
    h.state->close();
    EXPECT_FALSE(h.state->saving());
    h.replyLast(Json{
        {"saved", true}, {"conversation", "conv-1"}, {"entry", memoryEntry(1, "a", "changed")}});
    EXPECT_EQ(h.last().method, "memory.write"); // nothing reloaded
}

TEST(ConversationMemoryState, ARequestFunctionThatAnswersInsideTheCall) {
    MemoryHarness h;
    // Answers are given before the request call returns, so one load() runs through list and read
    // in nested calls. Flags set only after the request was made would then stay on for ever, and
    // that is what this test would notice.
    h.answer = [&](const std::string& method, const Json& params) -> vaveviv::core::RequestResult {
        if (method == "memory.list")
            return h.page({memoryEntry(1, "a", "one"), memoryEntry(2, "b", "two")});
        if (method == "memory.read")
            return h.readReply(memoryEntry(params["id"] == memoryId(1) ? 1 : 2,
                                           params["id"] == memoryId(1) ? "a" : "b", "text"));
        // Sends back the value it was given, because a write counts as confirmed only if the
        // stored value equals the draft.
        if (method == "memory.write")
            return Json{{"saved", true},
                        {"conversation", "conv-1"},
                        {"entry", memoryEntry(2, "b", params["value"].get<std::string>())}};
        return std::unexpected(vaveviv::core::RuntimeFailure{"Workspace closed.", false, {}});
    };
    h.state->load(std::nullopt, 0, std::nullopt);
    EXPECT_FALSE(h.state->loading());
    EXPECT_FALSE(h.state->reading());
    ASSERT_TRUE(h.state->selected());
    EXPECT_EQ(h.state->key(), "a");
    // Opens the second entry on purpose. After the save, the plain rule of opening the first entry
    // would give entry 1, so ending on entry 2 proves that the anchor was used.
    h.state->select(memoryId(2));
    EXPECT_EQ(h.state->key(), "b");
    h.state->edit("b", "new text", "rule");
    h.state->save();
    EXPECT_FALSE(h.state->saving());
    EXPECT_FALSE(h.state->uncertain());
    // The confirmed write reloaded the page and opened the saved entry (anchor "2…").
    ASSERT_TRUE(h.state->selected());
    EXPECT_EQ(h.state->selected()->id, memoryId(2));

    // The same nesting for failures: the flags must be cleared on this path too.
    MemoryHarness refused;
    refused.answer = [](const std::string&, const Json&) -> vaveviv::core::RequestResult {
        return std::unexpected(vaveviv::core::RuntimeFailure{"Workspace closed.", false, {}});
    };
    refused.state->load(std::nullopt, 0, std::nullopt);
    EXPECT_EQ(refused.state->message(), "Workspace closed.");
    EXPECT_FALSE(refused.state->loading());
    EXPECT_FALSE(refused.state->reading());
}

// Each operation against each situation: whether it acted at all.
TEST(ConversationMemoryState, EveryOperationChecksItsGuard) {
    // The order matters: a situation's number is the index into names and into the acts list of
    // each operation below. A new situation needs a new column in all of them.
    enum Situation {
        browsing,
        closed,
        unavailable,
        loading,
        saving,
        dirty,
        uncertain,
        readOnly,
        conflict,
        reviewing
    };
    const char* names[] = {"browsing", "closed",    "unavailable", "loading",  "saving",
                           "dirty",    "uncertain", "readOnly",    "conflict", "reviewing"};
    // Reaches each situation from the same start, entry 1 opened and unchanged, by the calls a
    // user's actions would make and not by setting state directly, except for the two switches of
    // the harness.
    const auto setUp = [](MemoryHarness& h, Situation situation) {
        h.browse({memoryEntry(1, "a", "one"), memoryEntry(2, "b", "two")});
        // The failure text decides where this ends: one that begins with MEMORY_CHANGED gives a
        // conflict, while "timed out" gives an outcome that is merely uncertain.
        const auto failedSave = [&](const char* text) {
            h.state->edit("a", "changed", "fact");
            h.state->save();
            h.failLast(text);
        };
        switch (situation) {
        case browsing: break;
        case closed: h.state->close(); break;
        // Switched off only after browsing, since the list and read that open the first entry need
        // an available engine.
        case unavailable: h.available = false; break;
        case loading: h.state->select(memoryId(2)); break;
        case saving:
            h.state->edit("a", "changed", "fact");
            h.state->save();
            break;
        case dirty: h.state->edit("a", "changed", "fact"); break;
        case uncertain: failedSave("timed out"); break;
        case readOnly: h.writable = false; break;
        case conflict: failedSave("MEMORY_CHANGED: newer"); break;
        case reviewing:
            // The saved version has to be fetched before it can be adopted or the draft kept, so
            // this case goes one step further than the plain conflict.
            failedSave("MEMORY_CHANGED: newer");
            h.state->reviewSaved();
            h.replyLast(h.readReply(memoryEntry(1, "a", "theirs")));
            break;
        }
    };
    struct Operation {
        const char* name;
        std::function<void(State&)> run;
        std::vector<bool> acts; // by situation
    };
    const bool Y = true, N = false;
    // Read a row against the order of the enum. For example, save acts only while dirty, since an
    // unchanged entry has nothing to write. discard is the way out of nearly everything: it is
    // refused only when closed, or while a write is still unanswered.
    const std::vector<Operation> operations = {
        // browsing, closed, unavailable, loading, saving, dirty, uncertain, readOnly, conflict,
        // reviewing
        {"load",
         [](State& s) { s.load(std::nullopt, 0, std::nullopt); },
         {Y, N, N, Y, N, N, N, Y, N, N}},
        {"select", [](State& s) { s.select(memoryId(2)); }, {Y, N, N, N, N, N, N, Y, N, N}},
        {"newEntry", [](State& s) { s.newEntry(); }, {Y, N, N, N, N, N, N, N, N, N}},
        {"edit",
         [](State& s) { s.edit("a", "edited again", "rule"); },
         {Y, N, N, N, N, Y, N, N, N, N}},
        {"save", [](State& s) { s.save(); }, {N, N, N, N, N, Y, N, N, N, N}},
        {"remove", [](State& s) { s.remove(); }, {Y, N, N, N, N, N, N, N, N, N}},
        {"discard", [](State& s) { s.discard(); }, {Y, N, Y, Y, N, Y, Y, Y, Y, Y}},
        {"reviewSaved", [](State& s) { s.reviewSaved(); }, {N, N, N, N, N, N, N, N, Y, Y}},
        {"useSavedVersion", [](State& s) { s.useSavedVersion(); }, {N, N, N, N, N, N, N, N, N, Y}},
        {"keepDraft", [](State& s) { s.keepDraft(); }, {N, N, N, N, N, N, N, N, N, Y}},
    };
    for (const auto& operation : operations) {
        for (int situation = browsing; situation <= reviewing; ++situation) {
            // A fresh harness for each of the 100 pairs, because an operation that acts changes
            // the situation for the next one.
            MemoryHarness h;
            setUp(h, static_cast<Situation>(situation));
            // Taken after the situation is set up, so that only the operation's own effects count.
            const auto generation = h.state->generation();
            const auto sent = h.sent.size();
            const auto value = h.state->value();
            const auto changes = h.changes;
            operation.run(*h.state);
            // No single sign is enough: a load that has to wait sends no request, and an edit
            // changes the value without sending one. Any of the four counts as having acted, and
            // all four must stand still for a refusal.
            const bool acted = h.state->generation() != generation || h.sent.size() != sent ||
                               h.state->value() != value || h.changes != changes;
            EXPECT_EQ(acted, operation.acts[static_cast<std::size_t>(situation)])
                << operation.name << " while " << names[situation];
        }
    }
}

TEST(ConversationMemoryState, DirtyFollowsTheDraft) {
    MemoryHarness h;
    EXPECT_FALSE(h.state->dirty()); // nothing selected
    h.state->load(std::nullopt, 0, std::nullopt);
    h.replyLast(h.page({}));
    h.state->newEntry();
    EXPECT_FALSE(h.state->dirty());
    // Dirty and savable are judged differently. One space differs from the empty name and makes a
    // draft worth keeping, yet a name must have something besides white space to be saved.
    h.state->edit(" ", "", "fact");
    EXPECT_TRUE(h.state->dirty()); // white space counts
    EXPECT_FALSE(h.state->canSave()); // but a name of spaces cannot be saved
    h.state->edit("", "", "rule");
    EXPECT_FALSE(h.state->dirty()); // a new entry's category alone is no draft
}

TEST(ConversationMemoryState, LimitsCountUtf16UnitsOfTheTextsAsTyped) {
    struct Case {
        std::string key;
        std::string value;
        bool canSave;
        const char* message;
    };
    const char* limit = "Use up to 160 characters for the name and 8,000 for the memory.";
    const char* editing = "Save or discard changes before selecting another memory.";
    // A symbol of two UTF-16 units shows what is counted: 80 of them are 160 units and pass, 81
    // are 162 and fail. The last two cases are within the limits but blank, so saving is refused
    // while the message remains the ordinary one for an open draft.
    const std::vector<Case> cases = {
        {std::string(160, 'k'), std::string(8000, 'v'), true, editing},
        {std::string(161, 'k'), "v", false, limit},
        {"k", std::string(8001, 'v'), false, limit},
        {repeated("😀", 80), "v", true, editing}, // 160 units
        {repeated("😀", 81), "v", false, limit}, // 162 units
        {"   \n", "v", false, editing},
        {"k", " \n\t", false, editing},
    };
    for (const auto& c : cases) {
        MemoryHarness h;
        h.state->load(std::nullopt, 0, std::nullopt);
        // An empty page opens no entry, so nothing is left loading and newEntry() is allowed
        // straight away.
        h.replyLast(h.page({}));
        h.state->newEntry();
        h.state->edit(c.key, c.value, "fact");
        EXPECT_EQ(h.state->canSave(), c.canSave) << c.key.size() << " " << c.value.size();
        EXPECT_EQ(h.state->message(), c.message);
    }
}

TEST(ConversationMemoryState, ASavedEntryKeepsItsNameAndSendsItsRevision) {
    MemoryHarness h;
    h.browse({memoryEntry(1, "a", "one")});
    // For an entry that is already stored, edit() takes over the value and category but ignores
    // the name.
    h.state->edit("renamed", "one more", "rule");
    EXPECT_EQ(h.state->key(), "a");
    // The message judges the name as typed, 161 characters, while canSave() judges the name that
    // is kept, "a". That is why the limit text and a savable draft appear together.
    h.state->edit(std::string(161, 'x'), "one more", "rule");
    EXPECT_EQ(h.state->message(),
              "Use up to 160 characters for the name and 8,000 for the memory.");
    EXPECT_TRUE(h.state->canSave());
    h.state->save();
    EXPECT_EQ(h.last().method, "memory.write");
    // The id and revision mark this as a change to a known entry. The revision is the one that was
    // read, which lets the engine refuse with MEMORY_CHANGED if the entry has moved on since.
    EXPECT_EQ(h.last().params, (Json{{"conversation", "conv-1"},
                                     {"key", "a"},
                                     {"value", "one more"},
                                     {"category", "rule"},
                                     {"id", memoryId(1)},
                                     {"revision", memoryId(1, 'r')}}));
    EXPECT_EQ(h.state->message(), "Saving memory…");
    EXPECT_TRUE(h.state->saving());
}

TEST(ConversationMemoryState, AConfirmedWriteClearsTheSearchAndOpensTheSavedEntry) {
    MemoryHarness h;
    // Starts from an active search so that its clearing can be seen. The saved entry need not
    // match the old search, and a reload that kept it could leave the entry out.
    h.state->load(std::string("old"), 0, std::nullopt);
    h.replyLast(h.page({}));
    h.state->newEntry();
    h.state->edit(" new key ", "remember this", "rule");
    h.state->save();
    // A new entry has no id or revision to send. The name goes out with its spaces as typed; the
    // reply carries it trimmed and still counts as the same name.
    EXPECT_EQ(h.last().params, (Json{{"conversation", "conv-1"},
                                     {"key", " new key "},
                                     {"value", "remember this"},
                                     {"category", "rule"}}));
    h.replyLast(Json{{"saved", true},
                     {"conversation", "conv-1"},
                     {"truncated", false},
                     {"entry", memoryEntry(7, "new key", "remember this", true, "rule")}});
    EXPECT_FALSE(h.state->creating());
    EXPECT_EQ(h.state->query(), "");
    EXPECT_EQ(h.last().method, "memory.list");
    EXPECT_EQ(
        h.last().params,
        (Json{{"conversation", "conv-1"}, {"query", ""}, {"offset", 0}, {"anchor", memoryId(7)}}));
    h.replyLast(h.page({memoryEntry(1, "a", "x"), memoryEntry(7, "new key", "remember this")}));
    // Entry 7 is second on the page, so only the anchor can have chosen it over the first.
    EXPECT_EQ(h.last().params["id"], memoryId(7));

    // Without the anchor on the page, the first entry opens.
    MemoryHarness other;
    other.browse({});
    other.state->newEntry();
    other.state->edit("k", "v", "fact");
    other.state->save();
    other.replyLast(
        Json{{"saved", true}, {"conversation", "conv-1"}, {"entry", memoryEntry(7, "k", "v")}});
    other.replyLast(other.page({memoryEntry(1, "a", "x")}));
    EXPECT_EQ(other.last().params["id"], memoryId(1));
}

TEST(ConversationMemoryState, AConfirmedRemoveKeepsTheSearch) {
    MemoryHarness h;
    h.state->load(std::string("a"), 0, std::nullopt);
    h.replyLast(h.page({memoryEntry(1, "a", "one"), memoryEntry(2, "ab", "two")}));
    h.replyLast(h.readReply(memoryEntry(1, "a", "one")));
    // Removing sends the revision as well as the id, so that the engine can tell which state of
    // the entry was meant.
    h.state->remove();
    EXPECT_EQ(
        h.last().params,
        (Json{{"conversation", "conv-1"}, {"id", memoryId(1)}, {"revision", memoryId(1, 'r')}}));
    EXPECT_EQ(h.state->message(), "Removing memory…");
    h.replyLast(Json{{"saved", true}, {"conversation", "conv-1"}});
    // Unlike after a write, the search "a" stays and no anchor is sent, as the removed entry
    // cannot be opened again. The first remaining entry opens instead.
    EXPECT_EQ(h.last().params, (Json{{"conversation", "conv-1"}, {"query", "a"}, {"offset", 0}}));
    h.replyLast(h.page({memoryEntry(2, "ab", "two")}));
    EXPECT_EQ(h.last().params["id"], memoryId(2));
}

// The outcomes of a write: what is uncertain, what is a known refusal, and the message.
TEST(ConversationMemoryState, WriteOutcomes) {
    // The two endings tell the user what is known. This one follows a definite refusal, after
    // which the draft can be edited and saved again; the longer one follows an unknown outcome,
    // where the write may have happened.
    const std::string preserved = " Your draft is preserved.";
    const std::string refresh =
        " Your draft is preserved. Discard and refresh before trying again.";
    // A case is either a reply or a failure: with a result, the failure text is unused.
    struct Case {
        const char* name;
        std::optional<Json> result; // none: the failure below
        std::string failure;
        bool uncertain;
        bool conflict;
        std::string message;
    };
    const auto entry = memoryEntry(1, "a", "changed");
    // A marker counts only at the start of the failure text, since further in it may just be
    // quoted. A reply counts as a refusal only with a reason that is not blank. Confirmation needs
    // saved to be true, the right conversation, an entry with the same name and a value, no
    // truncation flag, and the value "changed" unaltered: "chan" is caught even without the flag.
    const std::vector<Case> cases = {
        {"marker at the start", std::nullopt, "MEMORY_LIMIT: too many", false, false,
         "MEMORY_LIMIT: too many" + preserved},
        {"exists", std::nullopt, "MEMORY_EXISTS: a", false, false, "MEMORY_EXISTS: a" + preserved},
        {"work pending", std::nullopt, "WORK_PENDING: later", false, false,
         "WORK_PENDING: later" + preserved},
        {"marker inside the text", std::nullopt, "Could not save \"MEMORY_LIMIT: x\"", true, false,
         "Could not save \"MEMORY_LIMIT: x\"" + refresh},
        {"changed", std::nullopt, "MEMORY_CHANGED: newer revision", true, true,
         "This memory changed after you opened it. Your draft is preserved. Choose Compare Saved "
         "Version to review both versions."},
        {"changed inside the text", std::nullopt, "key MEMORY_CHANGED: quoted", true, false,
         "key MEMORY_CHANGED: quoted" + refresh},
        {"timeout", std::nullopt, "The request timed out.", true, false,
         "The request timed out." + refresh},
        {"saved false", Json{{"saved", false}, {"conversation", "conv-1"}}, "", true, false,
         std::string(State::kNotConfirmedText)},
        {"saved missing", Json{{"conversation", "conv-1"}, {"entry", entry}}, "", true, false,
         std::string(State::kNotConfirmedText)},
        {"other conversation", Json{{"saved", true}, {"conversation", "conv-2"}, {"entry", entry}},
         "", true, false, std::string(State::kNotConfirmedText)},
        {"refused with a reason",
         Json{{"saved", false},
              {"conversation", "conv-1"},
              {"error", "Blocked memory write containing security threats: [\"x\"]"}},
         "", false, false, "Blocked memory write containing security threats: [\"x\"]" + preserved},
        {"refused with an empty reason",
         Json{{"saved", false}, {"conversation", "conv-1"}, {"error", " "}}, "", true, false,
         std::string(State::kNotConfirmedText)},
        {"no entry", Json{{"saved", true}, {"conversation", "conv-1"}}, "", true, false,
         std::string(State::kEntryUnverifiedText)},
        {"entry without value",
         Json{{"saved", true},
              {"conversation", "conv-1"},
              {"entry",
               [&] {
                   auto e = entry;
                   e.erase("value");
                   return e;
               }()}},
         "", true, false, std::string(State::kEntryUnverifiedText)},
        {"entry of another name",
         Json{{"saved", true},
              {"conversation", "conv-1"},
              {"entry", memoryEntry(1, "b", "changed")}},
         "", true, false, std::string(State::kEntryUnverifiedText)},
        {"cut by the engine",
         Json{{"saved", true}, {"conversation", "conv-1"}, {"truncated", true}, {"entry", entry}},
         "", true, false, std::string(State::kShortenedText)},
        {"stored another value",
         Json{{"saved", true}, {"conversation", "conv-1"}, {"entry", memoryEntry(1, "a", "chan")}},
         "", true, false, std::string(State::kShortenedText)},
    };
    for (const auto& c : cases) {
        MemoryHarness h;
        h.browse({memoryEntry(1, "a", "one")});
        h.state->edit("a", "changed", "fact");
        h.state->save();
        // Counted after the write was sent, so equality below means that the outcome, whatever it
        // was, caused no reload that could replace the draft.
        const auto sent = h.sent.size();
        if (c.result)
            h.replyLast(*c.result);
        else
            h.failLast(c.failure);
        EXPECT_FALSE(h.state->saving()) << c.name;
        EXPECT_EQ(h.state->uncertain(), c.uncertain) << c.name;
        EXPECT_EQ(h.state->conflict(), c.conflict) << c.name;
        EXPECT_EQ(h.state->message(), c.message) << c.name;
        EXPECT_EQ(h.sent.size(), sent) << c.name << ": nothing reloaded";
        // The draft stays in every case; it is editable again only after a known refusal.
        EXPECT_EQ(h.state->value(), "changed") << c.name;
        ASSERT_TRUE(h.state->selected()) << c.name;
        // An uncertain outcome locks the draft: if the write did happen, further edits would rest
        // on an outdated revision. Comparing with the saved version is offered only for a
        // conflict.
        EXPECT_EQ(h.state->canEdit(), !c.uncertain) << c.name;
        EXPECT_EQ(h.state->canReview(), c.conflict) << c.name;
    }
}

TEST(ConversationMemoryState, AnUncertainEditorLeavesOnlyThroughDiscard) {
    MemoryHarness h;
    h.browse({memoryEntry(1, "a", "one")});
    h.state->edit("a", "changed", "fact");
    h.state->save();
    h.failLast("lost");
    // The write itself is already counted, so the five calls that follow must add nothing.
    const auto sent = h.sent.size();
    h.state->load(std::nullopt, 0, std::nullopt);
    h.state->select(memoryId(1));
    h.state->newEntry();
    h.state->save();
    h.state->remove();
    EXPECT_EQ(h.sent.size(), sent);
    // Clears the uncertainty and asks the engine for the current state, with the entry as anchor
    // so that the same one opens again, now with what was really stored.
    h.state->discard();
    EXPECT_FALSE(h.state->uncertain());
    EXPECT_EQ(
        h.last().params,
        (Json{{"conversation", "conv-1"}, {"query", ""}, {"offset", 0}, {"anchor", memoryId(1)}}));
}

TEST(ConversationMemoryState, AConflictIsReviewedThenResolved) {
    // Brings an editor to the point where the draft "mine" was refused and the read of the saved
    // version is on the wire. The caller supplies the reply to that read.
    const auto conflicted = [](MemoryHarness& h) {
        h.browse({memoryEntry(1, "a", "one")});
        h.state->edit("a", "mine", "rule");
        h.state->save();
        h.failLast("MEMORY_CHANGED: newer");
        h.state->reviewSaved();
        EXPECT_EQ(h.last().method, "memory.read");
        EXPECT_EQ(h.state->message(), "Loading the saved version. Your draft stays here.");
    };
    auto saved = memoryEntry(1, "a", "theirs");
    // A new revision, different from the one the draft was based on, so that the test can tell
    // which of them the next save sends.
    saved["revision"] = memoryId(9, 'r');

    MemoryHarness keep;
    conflicted(keep);
    keep.replyLast(keep.readReply(saved));
    ASSERT_TRUE(keep.state->savedVersion());
    EXPECT_EQ(keep.state->value(), "mine");
    EXPECT_TRUE(keep.state->canKeepDraft());
    // Keeping the draft changes only what it is based on: the editor takes over revision 9, and
    // the save below can then replace "theirs" knowingly. With the old revision the engine would
    // refuse again.
    keep.state->keepDraft();
    EXPECT_FALSE(keep.state->uncertain());
    EXPECT_FALSE(keep.state->conflict());
    EXPECT_TRUE(keep.state->savedVersion()); // still shown
    EXPECT_EQ(keep.state->message(),
              "Your draft is ready to edit. Save Memory replaces the saved version shown below.");
    keep.state->save();
    EXPECT_EQ(keep.last().params["revision"], memoryId(9, 'r'));
    EXPECT_EQ(keep.last().params["value"], "mine");

    MemoryHarness use;
    conflicted(use);
    use.replyLast(use.readReply(saved));
    // The opposite choice: the saved text replaces the draft and also updates the entry in the
    // list. The editor is clean afterwards without a write.
    use.state->useSavedVersion();
    EXPECT_EQ(use.state->value(), "theirs");
    EXPECT_FALSE(use.state->dirty());
    EXPECT_FALSE(use.state->savedVersion());
    EXPECT_EQ(use.state->entries().front().value, "theirs");
    EXPECT_EQ(use.state->message(), "Showing the saved version. No changes were written.");

    // The draft can be kept only on top of a version that is editable and still has the same name.
    // Otherwise keepDraft() does nothing and the editor stays uncertain.
    for (const auto& [name, version] : std::vector<std::pair<const char*, Json>>{
             {"read-only", memoryEntry(1, "a", "theirs", false)},
             {"another name", memoryEntry(1, "b", "theirs")}}) {
        MemoryHarness refused;
        conflicted(refused);
        refused.replyLast(refused.readReply(version));
        EXPECT_FALSE(refused.state->canKeepDraft()) << name;
        refused.state->keepDraft();
        EXPECT_TRUE(refused.state->uncertain()) << name;
    }

    // Failing to fetch the saved version must not cost the draft, whether the request fails or, as
    // in the next case, the reply holds an entry with another id.
    MemoryHarness failed;
    conflicted(failed);
    failed.failLast("gone");
    EXPECT_EQ(failed.state->message(), "gone Your draft is preserved.");
    MemoryHarness wrong;
    conflicted(wrong);
    wrong.replyLast(wrong.readReply(memoryEntry(2, "a", "theirs")));
    EXPECT_EQ(wrong.state->message(),
              "Could not verify the saved version. Your draft is preserved.");
    EXPECT_EQ(wrong.state->value(), "mine");
}

TEST(ConversationMemoryState, ReadRepliesAreVerified) {
    // Such an entry would be accepted on a list page, but opening it would show an empty text that
    // could then be saved over the real one.
    auto withoutValue = memoryEntry(1, "a", "x");
    withoutValue.erase("value");
    const std::vector<std::pair<const char*, Json>> replies = {
        {"other id", Json{{"conversation", "conv-1"}, {"entry", memoryEntry(2, "b", "x")}}},
        {"no value", Json{{"conversation", "conv-1"}, {"entry", withoutValue}}},
        {"other conversation", Json{{"conversation", "c"}, {"entry", memoryEntry(1, "a", "x")}}},
        {"not found", Json{{"conversation", "conv-1"}, {"found", false}, {"entry", nullptr}}},
    };
    for (const auto& [name, reply] : replies) {
        MemoryHarness h;
        h.state->load(std::nullopt, 0, std::nullopt);
        // The page opens entry 1, so the next reply answers a read for that id. All four replies
        // lead to the same message and leave nothing selected.
        h.replyLast(h.page({memoryEntry(1, "a", "x")}));
        h.replyLast(reply);
        EXPECT_FALSE(h.state->selected()) << name;
        EXPECT_EQ(h.state->message(), "Memory changed or became unavailable. Refresh to try again.")
            << name;
    }
}

} // namespace
