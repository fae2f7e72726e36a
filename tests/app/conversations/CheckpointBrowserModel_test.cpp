// ctest-labels: s19
// The checkpoint browser's rules: one request at a time, late replies dropped, paging, the
// status line, search and filter reloads, flags, the selection kept across reloads, and the
// review and restore with their texts.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/conversations/CheckpointBrowserModel.hpp"
#include "RecordingRequests.hpp"

namespace {

using vaveviv::core::BridgeError;
using vaveviv::core::CheckpointBrowserModel;
using vaveviv::core::CheckpointReview;
using vaveviv::core::CheckpointWindow;
using vaveviv::core::Completion;
using vaveviv::core::Json;
using vaveviv::core::RequestResult;
using vaveviv::core::RuntimeFailure;

// A model over recording services and a recording panel.
struct Browser {
    // Holds each request together with its completion, so a test can check what was sent first and
    // choose the answer, or leave the request in flight, afterwards.
    vaveviv::testing::RecordingRequests<vaveviv::testing::MethodRequest> sent;
    // Read through the canRestore callback at the moment the model asks, so a test can flip it
    // without telling the model.
    bool restorable = true;
    std::vector<std::pair<std::string, std::string>> restores;
    // Holds only the latest restore's completion. It stays empty until the model starts a restore,
    // and calling it before then throws std::bad_function_call.
    std::function<void(std::expected<void, std::string>)> restoreDone;
    std::vector<CheckpointReview> reviews;
    int dismissed = 0;
    int scheduled = 0;
    int cancelled = 0;
    int closes = 0;
    std::vector<std::string> copies;
    bool visible = true;
    // The callbacks given to this model capture the address of this Browser, so a Browser must
    // stay where it was built: the model of a copied or moved one would still write to the first
    // object's fields.
    std::shared_ptr<CheckpointBrowserModel> model;

    explicit Browser(std::optional<std::string> selected = std::nullopt) {
        CheckpointWindow::Services services;
        // Records and returns without answering, so the model stays in its busy state until the
        // test calls reply or fail. That gap is what the busy and late reply tests work in.
        services.request = [this](const std::string& method, Json params, Completion done) {
            sent.send({method, std::move(params)}, std::move(done));
        };
        services.canRestore = [this] { return restorable; };
        services.restore = [this](const std::string& id, const std::string& token,
                                  std::function<void(std::expected<void, std::string>)> done) {
            restores.emplace_back(id, token);
            restoreDone = std::move(done);
        };
        // A fixed text form of the time, free of time zone and locale, so that whole strings can
        // be compared: 1700000000000 ms becomes "t1700000000000". The cast drops the decimals that
        // to_string would print for a double. Both time formatters of the model get this one.
        const auto utc = [](double ms) { return "t" + std::to_string(static_cast<long long>(ms)); };
        model = CheckpointBrowserModel::create(std::move(services), std::move(selected), utc, utc);
        CheckpointBrowserModel::Host host;
        host.visible = [this] { return visible; };
        host.beginReview = [this](const CheckpointReview& review) { reviews.push_back(review); };
        host.dismissReview = [this] { ++dismissed; };
        // No timer runs here. The count shows that the model asked for one, and the test then
        // calls load() itself in place of the timer.
        host.scheduleSearch = [this] { ++scheduled; };
        host.cancelSearch = [this] { ++cancelled; };
        host.copy = [this](const std::string& text) { copies.push_back(text); };
        // Calls back into the model with willClose, so a close that the model asks for re-enters
        // it before the callback returns. The model must be in a consistent state when it calls
        // close.
        host.close = [this] {
            ++closes;
            model->willClose();
        };
        model->setHost(std::move(host));
    }
    // Names the request that is latest at the time of the call. A reply can make the model send
    // another one, so tests call this again after each step.
    auto& last() { return sent.back(); }
    void reply(Json result) { sent.answerLast(std::move(result)); }
    // The code is separate from the message because the model may recognise a failure by either
    // one. With the default the failure carries an empty code.
    void fail(const std::string& message, std::string code = {}) {
        sent.failLast(RuntimeFailure{message, false, std::move(code)});
    }
    // The latest request's completion, for a test to answer it itself later.
    Completion take() {
        auto& request = sent.back();
        // Set by hand because the completion is called directly by the test and does not pass
        // through reply or fail.
        request.answered = true;
        return request.completion;
    }
};

// Builds an entry as the engine would list it. createdAt is in seconds, and the commit is longer
// than the eight characters shown in the details, so a shortened revision and a whole one can be
// told apart.
Json checkpointEntry(const std::string& id, Json extra = Json::object()) {
    Json e{{"id", id},           {"label", "Label " + id},
           {"moment", "before"}, {"createdAt", 1700000000},
           {"files", 3},         {"commit", "0123456789abcdef"},
           {"flagged", false}};
    // Fields in extra replace the defaults of the same name and add new ones, so {"flagged", true}
    // overrides false. A default can't be removed this way; a test that needs a field absent
    // erases it afterwards.
    for (auto& [key, value] : extra.items()) e[key] = value;
    return e;
}

// Builds a page whose ids continue from the offset: offset 100 with count 2 gives cp100 and cp101.
// An empty total or more leaves the field out of the reply altogether, which is how tests reach
// the model's own fallback for it.
Json checkpointPage(std::int64_t offset, std::int64_t count, std::optional<std::int64_t> total,
                    std::optional<bool> more) {
    Json list = Json::array();
    for (std::int64_t i = 0; i < count; ++i)
        list.push_back(checkpointEntry("cp" + std::to_string(offset + i)));
    Json reply{{"checkpoints", list}, {"offset", offset}};
    if (total) reply["total"] = *total;
    if (more) reply["more"] = *more;
    return reply;
}

TEST(CheckpointBrowser, FirstLoadSendsThePanelsParametersAndSelectsTheFirstRow) {
    Browser b;
    b.model->load();
    ASSERT_EQ(b.sent.size(), 1u);
    EXPECT_EQ(b.last().method, "checkpoint.list");
    EXPECT_EQ(b.last().params, (Json{{"offset", 0}, {"query", ""}, {"filter", "all"}}));
    EXPECT_TRUE(b.model->busy());
    EXPECT_EQ(b.model->status(), "Loading checkpoints…");
    // While the request is in flight the controls equal a default Controls, the same value that is
    // expected while a search edit waits.
    EXPECT_EQ(b.model->controls(), CheckpointBrowserModel::Controls{});
    b.model->load(); // busy: nothing more is sent
    EXPECT_EQ(b.sent.size(), 1u);
    b.reply(checkpointPage(0, 2, 2, false));
    EXPECT_FALSE(b.model->busy());
    // Comparing an optional with a value is false when it is empty, so this checks both that a row
    // is selected and that it is the first.
    EXPECT_EQ(b.model->selectedRow(), 0u);
    EXPECT_EQ(b.model->selectedID(), "cp0");
    EXPECT_EQ(b.model->status(), "1–2 of 2 · Newest first");
    const auto& c = b.model->controls();
    EXPECT_TRUE(c.table && c.preview && c.flag && c.copyRevision);
    // Two entries out of two at offset 0 leave no page on either side, so the three paging
    // controls stay off while the row actions are on.
    EXPECT_FALSE(c.latest || c.previous || c.next);
    EXPECT_EQ(b.model->previewToolTip(), "Review changed files before restoring");
    // Two conversions show in this text: the 1700000000 seconds of the entry reach the formatter
    // as milliseconds, and the commit 0123456789abcdef is cut to its first eight characters.
    EXPECT_EQ(b.model->details(),
              "Before message · t1700000000000\nLabel cp0\n3 files in snapshot · Local "
              "checkpoint revision 01234567\nExcluded: ignored/generated files, known secret "
              "files, symlinks, databases, and external services.");
}

TEST(CheckpointBrowser, StatusLineForPagesAndEmptyHistories) {
    struct Case {
        int filter;
        std::string query;
        Json reply;
        std::string status;
    };
    // Without a total the status counts up to the end of the page: offset 100 plus 100 entries
    // gives "of 200". For an empty page a search decides the text before the filter does, as {1,
    // "x"} shows, and a single space already counts as a search.
    const std::vector<Case> cases = {
        {0, "", checkpointPage(100, 100, 250, true), "101–200 of 250 · Newest first"},
        {0, "", checkpointPage(100, 100, std::nullopt, true), "101–200 of 200 · Newest first"},
        {0, "", checkpointPage(0, 0, 0, false),
         "Your first checkpoint appears when ZIVI starts an instruction."},
        {1, "", checkpointPage(0, 0, 0, false),
         "No flags yet. Flag a checkpoint in All to find it here."},
        {2, "", checkpointPage(0, 0, 0, false),
         "Safety copies are saved automatically before a restore."},
        {1, "x", checkpointPage(0, 0, 0, false),
         "No matching checkpoints. Clear the search or choose All."},
        {0, " ", checkpointPage(0, 0, 0, false),
         "No matching checkpoints. Clear the search or choose All."},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        Browser b;
        // The probe's search step loads at once, where searchEdited would only ask for the
        // debounce timer. Either branch therefore leaves exactly one request for the next line to
        // answer.
        b.model->navigateProbe(cases[i].query.empty() ? "refresh" : "search:" + cases[i].query);
        b.reply(checkpointPage(0, 0, 0, false));
        // On an idle model changeFilter sends its own request, so only the cases that stay on
        // filter 0 need an explicit load. Both branches end with one request in flight for the
        // case's reply.
        if (cases[i].filter != 0) {
            b.model->changeFilter(cases[i].filter);
            EXPECT_EQ(b.last().params["filter"],
                      vaveviv::core::checkpointFilterValue(cases[i].filter));
        } else {
            b.model->load();
        }
        b.reply(cases[i].reply);
        EXPECT_EQ(b.model->status(), cases[i].status);
    }
}

TEST(CheckpointBrowser, CaptureTimesInSecondsOrMillisecondsAndUnknownOtherwise) {
    const auto time = [](Json value) {
        Json e{{"createdAt", value}};
        return vaveviv::core::checkpointCaptureTime(e);
    };
    // Both inputs name the same instant. The larger number is taken as milliseconds and kept, the
    // smaller as seconds and multiplied by 1000.
    EXPECT_EQ(time(1700000000000.0), 1700000000000.0);
    EXPECT_EQ(time(1700000000), 1700000000000.0);
    // Digits in a string are not parsed, and zero or a negative number is no time. 1e300 is
    // positive and finite, so its rejection needs an upper limit too, before a formatter casts the
    // value to an integer.
    for (const auto& bad : {Json(0), Json(-5), Json("1700000000"), Json(nullptr), Json(1e300)})
        EXPECT_FALSE(time(bad)) << bad.dump();
    EXPECT_FALSE(vaveviv::core::checkpointCaptureTime(Json::object()));

    Browser b;
    b.model->load();
    Json reply = checkpointPage(0, 1, 1, false);
    // Three fields are spoiled at once to show that each has its own fallback: time 0 gives
    // "Unknown time", the unknown moment gives "Checkpoint" in the subtitle, and the missing label
    // gives "Checkpoint" as the title.
    reply["checkpoints"][0]["createdAt"] = 0;
    reply["checkpoints"][0]["moment"] = "elsewhere";
    reply["checkpoints"][0].erase("label");
    b.reply(reply);
    EXPECT_EQ(b.model->rowSubtitle(0), "Checkpoint · Unknown time");
    EXPECT_EQ(b.model->rowTitle(0), "Checkpoint");
}

TEST(CheckpointBrowser, MomentTitlesAndFilterValues) {
    // The last pair uses a number: a moment that is not a string must fall back to the same title
    // as an unknown string.
    const std::vector<std::pair<Json, std::string>> moments = {
        {"before", "Before message"},
        {"after", "After reply"},
        {"safety", "Before restore · Safety copy"},
        {"other", "Checkpoint"},
        {7, "Checkpoint"}};
    for (const auto& [moment, title] : moments)
        EXPECT_EQ(vaveviv::core::checkpointMomentTitle(Json{{"moment", moment}}), title);
    // The index comes in as a plain int, so a value outside the known filters must map to "all"
    // and not index past a table.
    EXPECT_EQ(vaveviv::core::checkpointFilterValue(-3), "all");
    EXPECT_EQ(vaveviv::core::checkpointFilterValue(1), "flagged");
    EXPECT_EQ(vaveviv::core::checkpointFilterValue(2), "safety");
}

TEST(CheckpointBrowser, PagingMovesInStepsOfAHundredAndNeverBelowZero) {
    Browser b;
    b.model->load();
    b.reply(checkpointPage(0, 100, 250, true));
    EXPECT_TRUE(b.model->controls().next);
    b.model->older();
    // Paging leaves out the selected id, although cp0 was selected. A plain load would send it,
    // and cp0 can't be on the page that starts at 100.
    EXPECT_EQ(b.last().params["offset"], 100);
    EXPECT_FALSE(b.last().params.contains("selected"));
    b.reply(checkpointPage(100, 100, 250, true));
    EXPECT_TRUE(b.model->controls().latest && b.model->controls().previous);
    b.model->older();
    // With more left out, the model works it out from the total: 200 + 50 reaches 250, so nothing
    // older is left and the next older() sends nothing.
    b.reply(checkpointPage(200, 50, 250, std::nullopt));
    EXPECT_FALSE(b.model->more());
    EXPECT_FALSE(b.model->controls().next);
    const auto count = b.sent.size();
    b.model->older(); // no more: nothing
    EXPECT_EQ(b.sent.size(), count);
    b.model->newer();
    EXPECT_EQ(b.last().params["offset"], 100);
    // The reply reports offset 30 although 100 was asked for, and the model goes by the reply. The
    // next step back is then 30 - 100 = -70, which has to be raised to 0.
    b.reply(Json{
        {"checkpoints", Json::array({checkpointEntry("x")})}, {"offset", 30}, {"more", false}});
    b.model->newer();
    EXPECT_EQ(b.last().params["offset"], 0);
    b.reply(checkpointPage(0, 1, 1, false));
    b.model->newer(); // at zero: nothing
    EXPECT_EQ(b.last().params["offset"], 0);
    // Three requests had been sent when count was taken. Only the two newer() calls that had
    // somewhere to go add to it, giving five.
    EXPECT_EQ(b.sent.size(), count + 2);
}

TEST(CheckpointBrowser, ALateReplyChangesNothing) {
    Browser b;
    b.model->load();
    auto stale = b.take();
    b.model->willClose(); // the panel closed: the generation moved on
    // Answers the old request after the close. The reply holds five valid entries, so only the
    // changed generation keeps them out of the model.
    stale(RequestResult(checkpointPage(0, 5, 5, false)));
    EXPECT_TRUE(b.model->entries().empty());
    // Dropping the reply must not leave the model busy, since load() sends nothing while busy and
    // the panel could never load again.
    EXPECT_FALSE(b.model->busy());
    EXPECT_EQ(b.model->status(), "Loading checkpoints…");

    Browser d;
    d.model->load();
    auto late = d.take();
    d.model->dispose();
    late(RequestResult(checkpointPage(0, 5, 5, false)));
    EXPECT_TRUE(d.model->entries().empty());
    d.model->load();
    EXPECT_EQ(d.sent.size(), 1u) << "a disposed browser sends nothing";
}

TEST(CheckpointBrowser, ListFailuresEmptyThePageAndTheMarkerCountsOnlyAtTheStart) {
    struct Case {
        std::string message;
        std::string code;
        std::string status;
        bool keepsSelection;
    };
    // The marker is recognised in the failure's code or at the very start of its message. In the
    // third case it sits inside a file name, so the failure counts as an ordinary one and the
    // engine's text is appended to the status.
    const std::vector<Case> cases = {
        {"UNKNOWN_CHECKPOINT: cp9", "",
         "This checkpoint is unavailable. Refresh to browse current history.", false},
        {"gone", "UNKNOWN_CHECKPOINT",
         "This checkpoint is unavailable. Refresh to browse current history.", false},
        {"Path UNKNOWN_CHECKPOINT.txt failed", "",
         "Could not load history. Choose Refresh to retry. Path UNKNOWN_CHECKPOINT.txt failed",
         true},
        {"Workspace closed.", "",
         "Could not load history. Choose Refresh to retry. Workspace closed.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        Browser b;
        b.model->load();
        b.reply(checkpointPage(0, 3, 3, true));
        b.model->load(); // asks for cp0, the row selected
        EXPECT_EQ(b.last().params["selected"], "cp0");
        b.fail(c.message, c.code);
        EXPECT_TRUE(b.model->entries().empty());
        EXPECT_FALSE(b.model->more());
        EXPECT_FALSE(b.model->busy());
        EXPECT_EQ(b.model->status(), c.status);
        // Only an unknown checkpoint clears the selected id. After an ordinary failure the id
        // stays, so that a later refresh can ask for the same entry again.
        EXPECT_EQ(b.model->selectedID().has_value(), c.keepsSelection);
        // The details follow the entries, not the id: with the page emptied there is nothing to
        // describe, even where the selected id was kept.
        EXPECT_EQ(b.model->details(), CheckpointBrowserModel::kNoSelectionDetails);
    }
}

TEST(CheckpointBrowser, ARequestedCheckpointMissingFromThePageSelectsNothing) {
    Browser b(std::string("wanted"));
    b.model->load();
    EXPECT_EQ(b.last().params["selected"], "wanted");
    b.reply(checkpointPage(0, 3, 3, false));
    // The page holds cp0 to cp2. When a specific checkpoint was asked for, the model must not fall
    // back to the first row, or the user could review or restore a different checkpoint from the
    // one requested.
    EXPECT_FALSE(b.model->selectedRow());
    EXPECT_FALSE(b.model->selectedID());
    EXPECT_EQ(b.model->status(), "This checkpoint is unavailable. Choose another from history.");
    EXPECT_FALSE(b.model->controls().preview);
    b.model->load();
    // The missing id is forgotten after one failed attempt, so the next load is an ordinary one
    // and may select the first row.
    EXPECT_FALSE(b.last().params.contains("selected"));

    Browser found(std::string("cp2"));
    found.model->load();
    found.reply(checkpointPage(0, 3, 3, false));
    EXPECT_EQ(found.model->selectedRow(), 2u);
    EXPECT_EQ(found.model->status(), "1–3 of 3 · Newest first");
}

TEST(CheckpointBrowser, SearchEditsWaitForTheDebounceAndDisableEverything) {
    Browser b;
    b.model->load();
    b.reply(checkpointPage(0, 3, 3, false));
    b.model->searchEdited("Make");
    EXPECT_TRUE(b.model->pendingReload());
    // The selection goes as soon as the text changes, not when the reload is sent, because the
    // rows still shown belong to the old query.
    EXPECT_FALSE(b.model->selectedID());
    EXPECT_EQ(b.model->controls(), CheckpointBrowserModel::Controls{});
    EXPECT_EQ(b.scheduled, 1);
    EXPECT_EQ(b.sent.size(), 1u) << "nothing is sent before the timer fires";
    // The table's selection does not move `selectedID` while the reload waits.
    b.model->selectRow(1);
    EXPECT_FALSE(b.model->selectedID());
    b.model->searchEdited("Make my");
    EXPECT_EQ(b.scheduled, 2);
    b.model->load(); // the timer fired
    // Two edits asked for the timer twice, but only one request follows, and it carries the latest
    // text.
    EXPECT_EQ(b.last().params, (Json{{"offset", 0}, {"query", "Make my"}, {"filter", "all"}}));
    b.reply(checkpointPage(0, 0, 0, false));
    EXPECT_EQ(b.model->status(), "No matching checkpoints. Clear the search or choose All.");
    EXPECT_FALSE(b.model->controls().latest);
    EXPECT_FALSE(b.model->controls().previous);
}

TEST(CheckpointBrowser, AnEditDuringARequestCostsOneReloadWhenItEnds) {
    Browser b;
    b.model->load();
    b.model->searchEdited("a");
    b.model->changeFilter(1);
    // Neither change sends anything while the first load is in flight; both are only remembered.
    EXPECT_EQ(b.sent.size(), 1u);
    b.reply(checkpointPage(0, 4, 4, false));
    ASSERT_EQ(b.sent.size(), 2u);
    // The reply to the first load triggers a single reload that carries the new query and the new
    // filter together, not one request for each change.
    EXPECT_EQ(b.last().params, (Json{{"offset", 0}, {"query", "a"}, {"filter", "flagged"}}));
    EXPECT_TRUE(b.model->entries().empty()) << "the superseded reply was not shown";
}

TEST(CheckpointBrowser, AQueryOverTwoHundredUnitsIsNeverSent) {
    Browser b;
    // Exactly 200 is still sent, so the limit is inclusive.
    b.model->searchEdited(std::string(200, 'a'));
    b.model->load();
    EXPECT_EQ(b.sent.size(), 1u);
    b.reply(checkpointPage(0, 1, 1, false));
    b.model->searchEdited(std::string(199, 'a') + "é😀"); // 199 + 1 + 2 units
    b.model->load();
    // The count includes the earlier request of 200 units, so nothing was sent for this text of
    // 202. The entries of the previous query are cleared as well, since they would not match the
    // text in the field.
    EXPECT_EQ(b.sent.size(), 1u);
    EXPECT_TRUE(b.model->entries().empty());
    EXPECT_FALSE(b.model->busy());
    EXPECT_EQ(b.model->status(), "Use a shorter search (up to 200 characters).");
}

TEST(CheckpointBrowser, FlaggingReloadsAndKeepsTheEntryExceptUnflaggedUnderFlagged) {
    Browser b;
    b.model->load();
    b.reply(checkpointPage(0, 3, 3, false));
    b.model->selectRow(1);
    EXPECT_EQ(b.model->flagTitle(), "Flag");
    b.model->toggleFlag();
    EXPECT_EQ(b.last().method, "checkpoint.flag");
    EXPECT_EQ(b.last().params, (Json{{"id", "cp1"}, {"flagged", true}}));
    // Taken before the flag is answered, so that the difference below is the one reload which the
    // answer starts.
    const auto generation = b.model->generation();
    b.reply(Json{{"flagged", true}});
    EXPECT_EQ(b.model->generation(), generation + 1);
    // The last request is now the reload, not the flag. It names cp1 so that the row stays
    // selected in the new page.
    EXPECT_EQ(b.last().params["selected"], "cp1");
    Json flagged = checkpointPage(0, 3, 3, false);
    // The new title is expected after a reload that reports the flag, so the page sent here has to
    // carry the changed value.
    flagged["checkpoints"][1]["flagged"] = true;
    b.reply(flagged);
    EXPECT_EQ(b.model->selectedRow(), 1u);
    EXPECT_EQ(b.model->flagTitle(), "Unflag");

    // Under "Flagged", unflagging reloads without a selection: the first row is selected.
    b.model->changeFilter(1);
    Json only{{"checkpoints", Json::array({checkpointEntry("cp1", {{"flagged", true}}),
                                           checkpointEntry("cp2", {{"flagged", true}})})},
              {"offset", 0},
              {"total", 2},
              {"more", false}};
    b.reply(only);
    b.model->toggleFlag();
    EXPECT_EQ(b.last().params, (Json{{"id", "cp1"}, {"flagged", false}}));
    b.reply(Json{{"flagged", false}});
    // The unflagged entry leaves this filter's list. Asking for it again would end with no row
    // selected and the text for an unavailable checkpoint.
    EXPECT_FALSE(b.last().params.contains("selected"));

    // Under "All", unflagging keeps the entry selected with the title "Flag".
    Browser a;
    a.model->load();
    Json all = checkpointPage(0, 2, 2, false);
    all["checkpoints"][0]["flagged"] = true;
    a.reply(all);
    a.model->toggleFlag();
    a.reply(Json{{"flagged", false}});
    // Under "All" the entry stays in the list whatever its flag, so the reload can ask for it by
    // id.
    EXPECT_EQ(a.last().params["selected"], "cp0");
    a.reply(checkpointPage(0, 2, 2, false));
    EXPECT_EQ(a.model->selectedRow(), 0u);
    EXPECT_EQ(a.model->flagTitle(), "Flag");
}

TEST(CheckpointBrowser, AFailedFlagKeepsThePageAndShowsTheText) {
    Browser b;
    b.model->load();
    b.reply(checkpointPage(0, 2, 2, false));
    b.model->toggleFlag();
    b.fail("Request timed out.");
    EXPECT_EQ(b.model->status(), "Request timed out.");
    EXPECT_EQ(b.model->entries().size(), 2u);
    EXPECT_TRUE(b.model->controls().flag);
    // Only the list and the flag were sent: a failed flag starts no reload, which would replace
    // the failure text with the page status.
    EXPECT_EQ(b.sent.size(), 2u);
}

TEST(CheckpointBrowser, BusyGatesEveryAction) {
    Browser b;
    b.model->load();
    // A total of 103 with more set gives older() a next page to fetch, so that below it is held
    // back by the busy state and not by the end of the history.
    b.reply(checkpointPage(0, 3, 100 + 3, true));
    b.model->toggleFlag(); // now busy
    const auto count = b.sent.size();
    b.model->review();
    b.model->toggleFlag();
    b.model->older();
    b.model->newest();
    b.model->navigateProbe("newest");
    b.model->copySelectedRevision();
    b.model->load();
    EXPECT_EQ(b.sent.size(), count);
    // Copying needs no request, so the count of requests would not show it; it is held back while
    // busy all the same.
    EXPECT_TRUE(b.copies.empty());
    // The panel is refused a close while a request is in flight.
    EXPECT_FALSE(b.model->shouldClose());
}

TEST(CheckpointBrowser, CopyRevisionPutsTheWholeCommitOnTheClipboard) {
    Browser b;
    b.model->load();
    b.reply(checkpointPage(0, 1, 1, false));
    b.model->copySelectedRevision();
    // The details show only eight characters of the revision, but the copy takes the commit from
    // the entry in full.
    EXPECT_EQ(b.copies, (std::vector<std::string>{"0123456789abcdef"}));
    EXPECT_EQ(b.model->status(),
              "Copied local checkpoint revision. This belongs to ZIVI’s checkpoint store.");
}

TEST(CheckpointBrowser, ReviewAsksCanRestoreAtThatMoment) {
    Browser b;
    b.model->load();
    b.reply(checkpointPage(0, 1, 1, false));
    // Changed after the page was loaded, when the preview control had been worked out with true.
    // review() must therefore ask again and not rely on the control.
    b.restorable = false;
    b.model->review();
    EXPECT_EQ(b.sent.size(), 1u);
    // Selecting a row works out the controls again, and only then do they and the tooltip follow
    // the changed answer.
    b.model->selectRow(0);
    EXPECT_FALSE(b.model->controls().preview);
    EXPECT_EQ(b.model->previewToolTip(),
              "Finish or stop ZIVI and the running app before restoring");
    b.restorable = true;
    b.model->review();
    EXPECT_EQ(b.last().method, "checkpoint.preview");
    EXPECT_EQ(b.last().params, (Json{{"id", "cp0"}}));
    EXPECT_EQ(b.model->status(), "Comparing project files…");
}

TEST(CheckpointBrowser, ReviewTextsAndRestoreAfterConfirmation) {
    Browser b;
    b.model->load();
    b.reply(checkpointPage(0, 1, 1, false));
    b.model->review();
    // The three changes cover the ways a file is worded: by kind, by an action text that is shown
    // with capitals ("will delete" becomes "Will Delete"), and without a path, which leaves the
    // part after the colon empty.
    b.reply(Json{{"token", "tok-1"},
                 {"changes", Json::array({Json{{"path", "a.txt"}, {"kind", "modified"}},
                                          Json{{"path", "b/c.txt"}, {"action", "will delete"}},
                                          Json{{"kind", "added"}}})},
                 {"total", 3},
                 {"scope", "workspace"}});
    ASSERT_EQ(b.reviews.size(), 1u);
    EXPECT_EQ(b.reviews[0].message, "Restore before this message?");
    EXPECT_EQ(b.reviews[0].informative,
              "Label cp0\n\n3 files will change. A safety checkpoint saves your current files "
              "first. The conversation returns to this point; later messages are "
              "removed.\n\nworkspace");
    // Each file as the restore will change it: the engine's kinds go from the checkpoint to
    // the current files, so a file added since is removed and a modified one restored.
    EXPECT_EQ(b.reviews[0].affected, "Restored: a.txt\nWill Delete: b/c.txt\nRemoved: ");
    EXPECT_EQ(b.model->status(), "Review the comparison before restoring.");
    EXPECT_TRUE(b.model->reviewOpen());

    // With a review open, the probe step stands for the restore button: it dismisses the sheet
    // once and starts one restore.
    b.model->navigateProbe("restore");
    EXPECT_EQ(b.dismissed, 1);
    ASSERT_EQ(b.restores.size(), 1u);
    // The token comes from the preview reply and goes back with the id, which ties the restore to
    // the comparison that was shown.
    EXPECT_EQ(b.restores[0], (std::pair<std::string, std::string>{"cp0", "tok-1"}));
    EXPECT_EQ(b.model->status(), "Restoring project files…");
    EXPECT_TRUE(b.model->busy());
    // A refused restore shows its text, ends the busy state and leaves the panel open, so the user
    // can review again as the next lines do.
    b.restoreDone(std::unexpected(
        std::string("Finish or stop ZIVI before restoring. Your draft is preserved.")));
    EXPECT_EQ(b.model->status(), "Finish or stop ZIVI before restoring. Your draft is preserved.");
    EXPECT_FALSE(b.model->busy());
    EXPECT_EQ(b.closes, 0);

    b.model->review();
    b.reply(Json{{"token", "tok-2"}, {"changes", Json::array()}, {"total", 0}});
    b.model->reviewAnswered(CheckpointBrowserModel::kRestoreResponse);
    // An empty expected<void> means success. Only then is the panel closed, and closes goes from 0
    // to 1.
    b.restoreDone({});
    EXPECT_EQ(b.closes, 1);
}

TEST(CheckpointBrowser, ReviewTextEdgeCases) {
    // The list holds 200 changes and the total says 500, so the text ends with a line giving both
    // numbers; otherwise the reader would take the list for complete.
    Json many = Json::array();
    for (int i = 0; i < 200; ++i)
        many.push_back(Json{{"path", "f" + std::to_string(i)}, {"kind", "modified"}});
    const auto shown = vaveviv::core::checkpointReview(checkpointEntry("x"),
                                                       Json{{"changes", many}, {"total", 500}});
    EXPECT_TRUE(shown.affected.ends_with("Restored: f199\n\nShowing 200 of 500 changed files."));

    // An entry without moment and label, and a reply without changes. The informative text then
    // begins with the two line breaks that would follow the label, and zero takes the plural
    // "files".
    const auto none = vaveviv::core::checkpointReview(Json{{"id", "x"}}, Json{{"total", 0}});
    EXPECT_EQ(none.message, "Restore this message?");
    EXPECT_EQ(none.affected, "Project files already match this checkpoint.");
    EXPECT_TRUE(none.informative.starts_with("\n\n0 files will change."));

    // An empty reply is accepted: the question depends on the entry's moment alone.
    const auto safety = vaveviv::core::checkpointReview(Json{{"moment", "safety"}}, Json::object());
    EXPECT_EQ(safety.message, "Restore this safety checkpoint?");
}

TEST(CheckpointBrowser, ReviewWordsEachFileAsTheRestoreChangesItWithTheRightPlural) {
    // The kinds are turned round for the restore: added becomes "Removed", deleted becomes "Added
    // back", modified becomes "Restored". The lines keep the order of the reply, so
    // notes/second.txt stays ahead of a.txt.
    const Json changes = Json::array({Json{{"path", "notes/second.txt"}, {"kind", "added"}},
                                      Json{{"path", "a.txt"}, {"kind", "modified"}},
                                      Json{{"path", "gone.txt"}, {"kind", "deleted"}}});
    const auto three = vaveviv::core::checkpointReview(checkpointEntry("x"),
                                                       Json{{"changes", changes}, {"total", 3}});
    EXPECT_EQ(three.affected, "Removed: notes/second.txt\nRestored: a.txt\nAdded back: gone.txt");
    EXPECT_TRUE(three.informative.starts_with("Label x\n\n3 files will change. ")) << three.informative;

    // The noun follows the total: 1 gives "1 file", where 3 above and 0 in the edge cases give
    // "files".
    const auto one = vaveviv::core::checkpointReview(
        checkpointEntry("x"), Json{{"changes", Json::array({changes[0]})}, {"total", 1}});
    EXPECT_EQ(one.affected, "Removed: notes/second.txt");
    EXPECT_TRUE(one.informative.starts_with("Label x\n\n1 file will change. ")) << one.informative;
}

// A checkpoint whose workspace capture failed holds the conversation only: the details say so
// instead of a file count, and the review says no file will change and why.
TEST(CheckpointBrowser, ACheckpointWithoutWorkspaceFilesShowsThatInsteadOfACount) {
    Browser b;
    b.model->load();
    Json reply = checkpointPage(0, 1, 1, false);
    // The workspace field set to false is what marks such a checkpoint. The reason given here does
    // not appear in the details below, only later in the review.
    reply["checkpoints"][0]["workspace"] = false;
    reply["checkpoints"][0]["files"] = 0;
    reply["checkpoints"][0]["reason"] = "No space left on device (os error 28)";
    b.reply(reply);
    EXPECT_EQ(b.model->details(),
              "Before message · t1700000000000\nLabel cp0\nConversation only, no workspace files · Local "
              "checkpoint revision 01234567\nExcluded: ignored/generated files, known secret "
              "files, symlinks, databases, and external services.");

    b.model->review();
    // The reply carries both a scope and a reason. The review ends with the reason in place of the
    // scope, and leaves out the sentence about a safety checkpoint, as no current file is
    // replaced.
    b.reply(Json{{"token", "tok-1"},
                 {"changes", Json::array()},
                 {"total", 0},
                 {"scope", "workspace"},
                 {"workspace", false},
                 {"reason", "No space left on device (os error 28)"}});
    ASSERT_EQ(b.reviews.size(), 1u);
    EXPECT_EQ(b.reviews[0].informative,
              "Label cp0\n\nNo file will change: this checkpoint holds no workspace files. The "
              "conversation returns to this point; later messages are removed.\n\nNo space left on "
              "device (os error 28)");
    EXPECT_EQ(b.reviews[0].affected, "This checkpoint holds no workspace files, so restoring it changes no file.");

    // A total of 0 alone does not mean that the files are missing. This entry and reply have no
    // workspace field, so the ordinary text about matching files is used.
    const auto counted = vaveviv::core::checkpointReview(checkpointEntry("y", Json{{"files", 1}}),
                                                         Json{{"total", 0}});
    EXPECT_EQ(counted.affected, "Project files already match this checkpoint.");
}

TEST(CheckpointBrowser, CancellingTheReviewRestoresNothingAndANewLoadDropsTheRestore) {
    Browser b;
    b.model->load();
    b.reply(checkpointPage(0, 1, 1, false));
    b.model->review();
    b.reply(Json{{"token", "tok-1"}, {"total", 0}});
    b.model->reviewAnswered(CheckpointBrowserModel::kCancelResponse);
    EXPECT_TRUE(b.restores.empty());
    // Cancelling sends nothing and keeps the status of the finished comparison, so another review
    // can start right away.
    EXPECT_EQ(b.model->status(), "Review the comparison before restoring.");

    b.model->review();
    b.reply(Json{{"token", "tok-1"}, {"total", 0}});
    // A preview that has been answered no longer keeps the model busy, so this load goes out
    // although the sheet is open.
    b.model->load(); // the generation moves on while the sheet is open
    b.reply(checkpointPage(0, 1, 1, false));
    // The user's yes belongs to the earlier generation, so it is dropped. Otherwise a restore
    // could start from a comparison made before the list was reloaded.
    b.model->reviewAnswered(CheckpointBrowserModel::kRestoreResponse);
    EXPECT_TRUE(b.restores.empty());
}

TEST(CheckpointBrowser, APreviewWithoutTokenOrForAHiddenPanelShowsNoReview) {
    Browser b;
    b.model->load();
    b.reply(checkpointPage(0, 1, 1, false));
    b.model->review();
    // Without a token there is nothing to hand to the restore, so no sheet opens even though the
    // preview itself succeeded.
    b.reply(Json{{"total", 2}});
    b.visible = false;
    b.model->review();
    // This reply has its token, so the hidden panel is the only thing that stops the sheet.
    b.reply(Json{{"token", "tok"}, {"total", 2}});
    EXPECT_TRUE(b.reviews.empty());
    EXPECT_FALSE(b.model->busy());
    b.visible = true;
    b.model->review();
    b.fail("Checkpoint not found");
    EXPECT_EQ(b.model->status(), "Checkpoint not found");
}

TEST(CheckpointBrowser, SelectCheckpointResetsTheViewAndWaitsForARequestInFlight) {
    Browser b;
    b.model->navigateProbe("search:abc");
    // The search request is still in flight, so the filter change is only noted. selectCheckpoint
    // then resets both the query and the filter.
    b.model->changeFilter(2);
    b.model->selectCheckpoint("cp7"); // busy: kept for the next load
    EXPECT_EQ(b.model->pendingSelection(), "cp7");
    EXPECT_EQ(b.model->query(), "");
    EXPECT_EQ(b.model->filter(), "all");
    // The reply to the old search is not shown. It only ends the request, after which the kept
    // selection is sent with the reset view.
    b.reply(checkpointPage(0, 0, 0, false));
    EXPECT_EQ(b.last().params,
              (Json{{"offset", 0}, {"query", ""}, {"filter", "all"}, {"selected", "cp7"}}));
    b.reply(checkpointPage(0, 10, 10, false));
    EXPECT_EQ(b.model->selectedRow(), 7u);
    // The id is used up once its page has arrived, so that later loads do not jump back to cp7.
    EXPECT_FALSE(b.model->pendingSelection());
}

TEST(CheckpointBrowser, ProbeStepsAndDiagnostics) {
    Browser b;
    EXPECT_EQ(b.model->diagnostics(false)["status"], "Loading checkpoints…");
    b.model->navigateProbe("refresh");
    b.reply(checkpointPage(0, 0, 0, false));
    // Compares the whole object, so adding or renaming a field fails here. With nothing selected
    // the id is reported as an empty string, not as null.
    EXPECT_EQ(b.model->diagnostics(true),
              (Json{{"count", 0},
                    {"visible", true},
                    {"status", "Your first checkpoint appears when ZIVI starts an instruction."},
                    {"selected", ""},
                    {"offset", 0},
                    {"restoreEnabled", false},
                    {"filter", "all"},
                    {"query", ""},
                    {"newestEnabled", false}}));
    b.model->navigateProbe("flagged");
    EXPECT_EQ(b.last().params["filter"], "flagged");
    b.reply(checkpointPage(0, 0, 0, false));
    EXPECT_EQ(b.model->diagnostics(true)["status"],
              "No flags yet. Flag a checkpoint in All to find it here.");
    b.model->navigateProbe("search:no-such-message");
    EXPECT_EQ(b.last().params["query"], "no-such-message");
    // The search step loads by itself, so a waiting debounce timer has to be cancelled or it would
    // load a second time.
    EXPECT_GE(b.cancelled, 1);
    b.reply(checkpointPage(0, 0, 0, false));
    const auto d = b.model->diagnostics(true);
    EXPECT_EQ(d["query"], "no-such-message");
    EXPECT_EQ(d["status"], "No matching checkpoints. Clear the search or choose All.");
    EXPECT_EQ(d["newestEnabled"], false);
    b.model->navigateProbe("search:"); // empties the field and loads at once
    EXPECT_EQ(b.last().params["query"], "");
    b.reply(checkpointPage(0, 3, 3, false));
    b.model->navigateProbe("unknown");
    b.model->navigateProbe("restore"); // no sheet: nothing
    EXPECT_TRUE(b.restores.empty());
    // The close reaches the host, whose callback runs willClose on the model before this call
    // returns.
    b.model->navigateProbe("close");
    EXPECT_EQ(b.closes, 1);
}

TEST(CheckpointBrowser, ProbeReviewPicksTheFirstBeforeEntryElseTheSelectedOne) {
    Browser b;
    b.model->load();
    Json reply = checkpointPage(0, 3, 3, false);
    for (auto& e : reply["checkpoints"]) e["moment"] = "after";
    // Only the third entry has the moment "before", while the load has selected the first row. The
    // step therefore has to search the page and not use the selection.
    reply["checkpoints"][2]["moment"] = "before";
    b.reply(reply);
    b.model->navigateProbe("review");
    EXPECT_EQ(b.last().params, (Json{{"id", "cp2"}}));
    b.reply(Json{{"token", "t"}, {"total", 0}});
    // Closing with the sheet open dismisses it first and counts as no answer: the token is not
    // used and nothing is restored.
    b.model->navigateProbe("close");
    EXPECT_EQ(b.dismissed, 1);
    EXPECT_TRUE(b.restores.empty());

    Browser after;
    after.model->load();
    Json later = checkpointPage(0, 2, 2, false);
    for (auto& e : later["checkpoints"]) e["moment"] = "after";
    after.reply(later);
    // No entry has the moment "before" here. Moving off the first row shows that the fallback is
    // the selected entry and not simply the first one.
    after.model->selectRow(1);
    after.model->navigateProbe("review");
    EXPECT_EQ(after.last().params, (Json{{"id", "cp1"}}));
}

TEST(CheckpointBrowser, NewestProbeStepDoesNothingWhileBusy) {
    Browser b;
    b.model->load();
    b.reply(checkpointPage(0, 100, 300, true));
    // Leaves the second request in flight on purpose, so the probe step that follows meets a busy
    // model and the count stays at 2.
    b.model->older();
    b.model->navigateProbe("newest");
    EXPECT_EQ(b.sent.size(), 2u);
    b.reply(checkpointPage(100, 100, 300, true));
    // The same step on an idle model goes back from offset 100 to 0.
    b.model->navigateProbe("newest");
    EXPECT_EQ(b.last().params["offset"], 0);
}

TEST(CheckpointBrowser, AServiceFailureAfterDisposalNeverReachesTheClosedWorkspace) {
    Browser b;
    b.model->load();
    // A row is selected before the disposal, so review and toggleFlag would both have something to
    // act on. That they send nothing is due to the disposal alone.
    b.reply(checkpointPage(0, 1, 1, false));
    b.model->dispose();
    EXPECT_TRUE(b.model->disposed());
    b.model->review();
    b.model->toggleFlag();
    EXPECT_EQ(b.sent.size(), 1u);
}

} // namespace
