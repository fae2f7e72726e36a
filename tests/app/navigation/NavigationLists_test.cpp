// ctest-labels: s20
// The navigator's lists: folder pages with their range, paging and messages; the Git changes in
// a staged and a working-tree section with their badges; the recorded runs last-first with
// their times and the cursor trail; the filter over a loaded page.
#include <gtest/gtest.h>

#include "VavevivCodeCore/navigation/NavigationLists.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using core::WorkspaceDestination;

// Builds entries f0, f1 and so on, with equal path and name and no flags, so they count as plain
// files. The tests use it where the number of rows matters and not their content.
Json files(int count) {
    Json entries = Json::array();
    for (int i = 0; i < count; ++i)
        entries.push_back({{"path", "f" + std::to_string(i)}, {"name", "f" + std::to_string(i)}});
    return entries;
}

// Reduces rows to their titles, so that one comparison checks both which rows are present and
// their order.
std::vector<std::string> rowTitles(const std::vector<core::SidebarEntry>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.title);
    return out;
}

// The same reply is shown at several offsets to separate what is computed from what is copied. The
// range comes from the offset and the row count: offset 50 with 100 rows gives 51 to 150. The
// previous offset is 100 less but not below 0, so 150 gives 50 and 50 gives 0; at offset 0 there
// is none. The next offset is the reply's own 100, even at offset 150.
TEST(FolderPage, ShowsTheRangeAndPagesByHundred) {
    const Json reply = {{"entries", files(100)}, {"more", true}, {"nextOffset", 100},
                        {"matched", 250}};
    struct Case {
        std::int64_t offset;
        std::string range;
        std::optional<std::int64_t> previous;
    };
    for (const auto& c : {Case{0, "1\u2013100 of 250", std::nullopt},
                          Case{100, "101\u2013200 of 250", 0}, Case{50, "51\u2013150 of 250", 0},
                          Case{150, "151\u2013250 of 250", 50}}) {
        const auto page = core::folderPage(reply, "src", c.offset, "", "ws");
        EXPECT_EQ(page.message, c.range) << c.offset;
        EXPECT_EQ(page.nextOffset, 100) << c.offset;
        EXPECT_EQ(page.previousOffset, c.previous) << c.offset;
        EXPECT_EQ(page.rows.size(), 100u);
    }
}

TEST(FolderPage, MessagesLocationAndRows) {
    // A link carries no directory flag, so it gets the document symbol and is told apart by its
    // detail text.
    const Json link = {{"path", "src/l"}, {"name", "l"}, {"symlink", true}};
    const Json dir = {{"path", "src/d"}, {"name", "d"}, {"directory", true}};
    // Values of the wrong type are read as absent: the numeric path gives an empty id, the missing
    // name gives the title "File", and "yes" does not make it a folder.
    const Json odd = {{"path", 7}, {"directory", "yes"}};
    auto page = core::folderPage({{"entries", {link, dir, odd}}, {"more", false}}, "src", 0, "",
                                 "ws");
    EXPECT_EQ(page.message, "1\u20133 of 3") << "without matched the rows are the total";
    EXPECT_EQ(page.location, "src");
    EXPECT_TRUE(page.canGoBack);
    EXPECT_EQ(page.nextOffset, std::nullopt);
    ASSERT_EQ(page.rows.size(), 3u);
    EXPECT_EQ(page.rows[0].detail, "Symbolic link");
    EXPECT_EQ(page.rows[0].symbol, "doc");
    EXPECT_EQ(page.rows[1].symbol, "folder");
    EXPECT_EQ(page.rows[2].id, "");
    EXPECT_EQ(page.rows[2].title, "File");
    EXPECT_EQ(page.rows[2].symbol, "doc") << "a non-Boolean directory flag counts as absent";

    // "." stands for the top folder. It is shown under the workspace name passed as the last
    // argument, and there is nowhere to go back to.
    page = core::folderPage({{"entries", files(3)}}, ".", 0, "", "ws");
    EXPECT_EQ(page.location, "ws");
    EXPECT_FALSE(page.canGoBack);
    EXPECT_EQ(core::folderPage({{"entries", files(3)}, {"scanLimited", true}}, ".", 0, "", "ws")
                  .message,
              core::kScanLimited);
    // The text for an empty page depends on the filter: without one the folder is called empty,
    // with "zz" it is only said to have no match.
    EXPECT_EQ(core::folderPage(Json::object(), ".", 0, "", "ws").message, "This folder is empty.");
    EXPECT_EQ(core::folderPage(Json::object(), ".", 0, "zz", "ws").message,
              "No matching files in this folder.");
}

// The top folder is its own parent, so going up from it stays there. A first-level folder such as
// "src" yields "." and not an empty string.
TEST(FolderPage, TheParentOfAFolder) {
    for (const auto& [folder, parent] : std::vector<std::pair<std::string, std::string>>{
             {".", "."}, {"src", "."}, {"src/app", "src"}, {"a/b/c", "a/b"}})
        EXPECT_EQ(core::parentFolder(folder), parent) << folder;
}

// Four entries give five file rows: a.txt carries both flags and is listed twice. loose.txt has no
// flag at all and still appears under "Changes", so an entry is not lost when the flags are
// missing.
TEST(ChangesPage, AFileBothStagedAndChangedIsListedInBothSections) {
    const Json reply = {
        {"entries",
         {{{"path", "a.txt"}, {"name", "a.txt"}, {"status", "modified"}, {"staged", true},
           {"unstaged", true}},
          {{"path", "new.txt"}, {"name", "new.txt"}, {"untracked", true}, {"staged", false}},
          {{"path", "only.txt"}, {"name", "only.txt"}, {"status", "added"}, {"staged", true}},
          {{"path", "loose.txt"}, {"name", "loose.txt"}, {"status", "deleted"}}}},
        {"branch", "main"}};
    const auto page = core::changesPage(reply);
    EXPECT_TRUE(page.isGitRepo) << "a reply without isGitRepo is a repository";
    EXPECT_EQ(page.branch, "main");
    EXPECT_TRUE(page.hasChanges);
    std::vector<std::string> shown;
    for (const auto& row : page.rows) {
        const auto* badge = core::jsonText(row.value, "statusBadge");
        const auto count = core::jsonInteger(row.value, "sectionCount");
        // Header rows carry a count and no badge, file rows a badge and no count, so one string
        // per row shows which kind it is.
        shown.push_back(row.id + " " + (badge ? *badge : "") +
                        (count ? std::to_string(*count) : ""));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"__section_staged 2", "a.txt M", "only.txt A",
                                               "__section_changes 3", "a.txt M", "new.txt U",
                                               "loose.txt D"}));
    EXPECT_EQ(page.rows[0].title, "Staged Changes");
    EXPECT_EQ(page.rows[3].title, "Changes");
    EXPECT_EQ(*core::jsonText(page.rows[1].value, "section"), "staged");
    EXPECT_EQ(*core::jsonText(page.rows[4].value, "section"), "changes");
    EXPECT_EQ(page.rows[4].detail, "a.txt");
}

// The badge depends on the section as well as the status: a renamed file shows "R" when staged but
// "M" in the working tree. Untracked outranks the status, so "added" becomes "U". An unfamiliar
// status such as "copied", or none at all, falls back to "M".
TEST(ChangesPage, BadgesFollowTheStatusAndTheSection) {
    struct Case {
        Json entry;
        std::string staged;  // the badge in "Staged Changes", empty when not listed there
        std::string changed; // the badge in "Changes", empty when not listed there
    };
    const Case cases[] = {
        {{{"status", "renamed"}, {"staged", true}}, "R", ""},
        {{{"status", "renamed"}, {"unstaged", true}}, "", "M"},
        {{{"status", "added"}, {"untracked", true}}, "", "U"},
        {{{"status", "deleted"}, {"staged", true}}, "D", ""},
        {{{"status", "copied"}, {"staged", true}}, "M", ""},
        {{{"staged", true}}, "M", ""},
        {{{"status", "added"}}, "", "A"},
    };
    for (const auto& c : cases) {
        const auto page = core::changesPage({{"entries", {c.entry}}});
        std::string staged, changed;
        for (const auto& row : page.rows) {
            const auto* section = core::jsonText(row.value, "section");
            // Rows without a section are the headers; they must be passed over before the badge
            // pointer below is dereferenced.
            if (!section) continue;
            (*section == "staged" ? staged : changed) = *core::jsonText(row.value, "statusBadge");
        }
        EXPECT_EQ(staged, c.staged) << c.entry.dump();
        EXPECT_EQ(changed, c.changed) << c.entry.dump();
    }
    // With no repository and no branch in the reply, the branch still gets a text, "unversioned",
    // so the caller need not handle an empty one.
    const auto none = core::changesPage({{"isGitRepo", false}});
    EXPECT_FALSE(none.isGitRepo);
    EXPECT_EQ(none.branch, "unversioned");
    EXPECT_FALSE(none.hasChanges);
    EXPECT_TRUE(none.rows.empty());
}

// The rows are the reply's order reversed, not a sort by time: r3 comes first although its time is
// unusable. A run without text is titled "Run", and one without createdAt uses startedAt.
// 1,700,000,000 is taken as seconds and becomes 1,700,000,000,000 milliseconds, while the negative
// time reads as "Unknown time".
TEST(RunRows, LastRunFirstWithItsTime) {
    // Passing the formatter in keeps the expected texts independent of the machine's time zone and
    // language.
    const core::DateTimeFormatter formatter = [](double ms) {
        return "at " + std::to_string(static_cast<long long>(ms));
    };
    const Json reply = {{"runs",
                         {{{"id", "r1"}, {"text", "first"}, {"state", "completed"},
                           {"createdAt", 1'700'000'000'000.0}},
                          {{"id", "r2"}, {"state", "failed"}, {"startedAt", 1'700'000'000}},
                          {{"id", "r3"}, {"text", "third"}, {"createdAt", -5}}}}};
    const auto rows = core::runRows(reply, formatter);
    EXPECT_EQ(rowTitles(rows), (std::vector<std::string>{"third", "Run", "first"}));
    EXPECT_EQ(rows[0].detail, "Unknown · Unknown time");
    EXPECT_EQ(rows[1].detail, "failed · at 1700000000000") << "seconds and milliseconds agree";
    EXPECT_EQ(rows[2].detail, "completed · at 1700000000000");
    EXPECT_EQ(rows[2].symbol, "text.bubble");
    EXPECT_EQ(rows[2].id, "r1");
}

// The trail starts with one empty record and gains 200, which makes 201. Keeping 128 drops the
// oldest 73: the empty record and pages 1 to 72. The front is therefore page 73, and the way back
// to the first page is no longer in the trail.
TEST(RunRows, TheTrailKeepsTheLast128Pages) {
    std::vector<Json> trail = core::advancedTrail({}, std::nullopt);
    EXPECT_EQ(trail, (std::vector<Json>{Json::object()})) << "the first page is an empty record";
    for (int page = 1; page <= 200; ++page) trail = core::advancedTrail(trail, Json{{"p", page}});
    ASSERT_EQ(trail.size(), core::kSessionTrailLimit);
    EXPECT_EQ(trail.front(), (Json{{"p", 73}}));
    EXPECT_EQ(trail.back(), (Json{{"p", 200}}));
}

// Either text is enough: "COMPLETED" occurs only in the detail of the run, "chang" only in a
// title. An empty query keeps all rows.
TEST(FilterRows, MatchesTitleOrDetailIgnoringCase) {
    const std::vector<core::SidebarEntry> rows = {
        {"__section_changes", "Changes", "", "pencil", {{"isSectionHeader", true}}},
        {"src/Main.c", "Main.c", "src/Main.c", "doc.text", Json::object()},
        {"r1", "Fix login", "completed · today", "text.bubble", Json::object()},
    };
    EXPECT_EQ(rowTitles(core::filterRows(rows, "")).size(), 3u);
    EXPECT_EQ(rowTitles(core::filterRows(rows, "MAIN")), (std::vector<std::string>{"Main.c"}));
    EXPECT_EQ(rowTitles(core::filterRows(rows, "COMPLETED")),
              (std::vector<std::string>{"Fix login"}));
    EXPECT_EQ(rowTitles(core::filterRows(rows, "chang")), (std::vector<std::string>{"Changes"}))
        << "headers are filtered like any row";
    EXPECT_TRUE(core::filterRows(rows, "nothing").empty());
}

// With rows present the destination's own note is shown, even while a filter is active. Without
// rows the filter decides first: an active one gives the same "No matches" text for both
// destinations, otherwise each has its own text for being empty.
TEST(FilterRows, TheMessageUnderAFilteredPage) {
    using D = WorkspaceDestination;
    struct Case {
        D destination;
        bool rows;
        bool query;
        std::string message;
    };
    for (const auto& c : {Case{D::changes, true, false,
                               "Includes pre-existing and external edits."},
                          Case{D::sessions, true, true, "Recorded runs · no automatic resume"},
                          Case{D::changes, false, true, "No matches on this page."},
                          Case{D::sessions, false, true, "No matches on this page."},
                          Case{D::changes, false, false,
                               "No changes in the working tree or index."},
                          Case{D::sessions, false, false, "No recorded runs on this page."}})
        EXPECT_EQ(core::listMessage(c.destination, c.rows, c.query), c.message);
}

} // namespace
