// ctest-labels: s20
// The inspector's paged texts: labels, whole-page-only editing, the trail of earlier pages, the
// revision every later page must repeat, and the file line each page starts at.
#include <gtest/gtest.h>

#include "VavevivCodeCore/inspector/InspectionPaging.hpp"

namespace {

namespace core = vaveviv::core;
using core::Json;
using core::PageRequest;
using core::PageRules;
using core::TextPage;

// Has the shape that editing requires, "rev-" and twelve hex digits; "rev-blocked" and "bin-0123"
// in the table below are read only.
const std::string kPagedRevision = "rev-0123456789ab";

// A request for the start of a file: offset 0, no earlier pages and no revision yet, so the first
// reply may bring any revision.
PageRequest firstFilePage() {
    return PageRequest::opened("files.read", {{"path", "a.txt"}}, 0, {}, std::nullopt);
}

// The offsets are given by hand and need not match the length of the text, which lets a one-letter
// reply stand for a page of 65536 bytes.
Json reply(std::string text, std::int64_t next, std::int64_t size, bool more,
           std::string revision = kPagedRevision) {
    return {{"text", std::move(text)},         {"nextOffset", next}, {"size", size}, {"more", more},
            {"revision", std::move(revision)}, {"binary", false}};
}

// Text is editable when the page covers the file from offset 0 to its end, is not shortened, is
// known not to be binary and has a proper revision. Each row but the first and last breaks one of
// these.
TEST(InspectionPaging, LabelsAndWholePageOnlyEditing) {
    struct Case {
        const char* name;
        Json reply;
        std::string label;
    };
    // The offsets claim a complete text, 0 to 3 of 3, so the truncated mark alone has to block
    // editing. Saving a shortened text would cut the file.
    auto truncated = reply("abc", 3, 3, false);
    truncated["truncated"] = true;
    // A missing binary key means unknown, which is treated as not editable rather than as text.
    auto noBinaryKey = reply("abc", 3, 3, false);
    noBinaryKey.erase("binary");
    const Case cases[] = {
        {"whole text", reply("a\nb\n", 4, 4, false), "0–4 / 4 bytes · Editable"},
        {"first of several", reply("x", 65536, 100000, true), "0–65536 / 100000 bytes · Read only"},
        {"shortened", truncated, "0–3 / 3 bytes · Read only · Limited"},
        {"binary unknown", noBinaryKey, "0–3 / 3 bytes · Read only"},
        {"blocked revision", reply("", 0, 0, false, "rev-blocked"), "0–0 / 0 bytes · Read only"},
        {"foreign revision", reply("", 0, 0, false, "bin-0123"), "0–0 / 0 bytes · Read only"},
        {"empty file", reply("", 0, 0, false), "0–0 / 0 bytes · Editable"}};
    for (const auto& c : cases) {
        const auto page = TextPage::read(c.reply, firstFilePage());
        ASSERT_TRUE(page) << c.name;
        EXPECT_EQ(PageRules::label(*page, PageRules::editable(firstFilePage(), *page)), c.label)
            << c.name;
    }
    // A later page, a diff or a request without a path is never editable.
    const auto whole = *TextPage::read(reply("a", 1, 1, false), firstFilePage());
    // Reaches the end of the file but starts at 5, so saving this page as the whole file would
    // lose the first five bytes.
    auto later = firstFilePage();
    later.offset = 5;
    EXPECT_FALSE(PageRules::editable(later, *TextPage::read(reply("a", 6, 6, false), later)));
    auto diff = firstFilePage();
    diff.method = "changes.read";
    EXPECT_FALSE(PageRules::editable(diff, whole));
    auto pathless = firstFilePage();
    pathless.params = Json::object();
    EXPECT_FALSE(PageRules::editable(pathless, whole));
}

// The next request takes over the revision of the page before it. A reply with another revision is
// refused, because its offsets refer to different content and the pages would not fit together.
TEST(InspectionPaging, ALaterPageOfChangedContentIsRefused) {
    auto second = *PageRules::next(firstFilePage(),
                                   *TextPage::read(reply("a\n", 2, 4, true), firstFilePage()));
    EXPECT_EQ(second.revision, kPagedRevision);
    const auto changed = TextPage::read(reply("b\n", 4, 4, false, "rev-ffffffffffff"), second);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), TextPage::kContentChanged);
    EXPECT_TRUE(TextPage::read(reply("b\n", 4, 4, false), second));
    // Missing keys take their defaults.
    const auto bare = TextPage::read(Json::object(), firstFilePage());
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->nextOffset, 0);
    EXPECT_EQ(bare->size, 0);
    EXPECT_FALSE(bare->binary.has_value());
}

// Goes forward 130 pages and then back as far as the trail allows, checking the line number at
// each step.
TEST(InspectionPaging, LineBasesFollowNextAndPreviousAcross130Pages) {
    // Each page holds three line feeds; page k starts at file line 1 + 3k.
    auto request = firstFilePage();
    for (int step = 0; step < 130; ++step) {
        const auto page = *TextPage::read(reply("a\nb\nc\n", (step + 1) * 6, 10000, true), request);
        request = *PageRules::next(request, page);
        ASSERT_EQ(request.lineBase, 1 + 3 * (step + 1)) << step;
    }
    EXPECT_EQ(request.offset, 130 * 6);
    // The trail is capped: of the 130 earlier offsets, 0 to 774, the two oldest are forgotten.
    EXPECT_EQ(request.trail.size(), PageRequest::kMaxTrail);
    int back = 0;
    for (;;) {
        const auto page =
            *TextPage::read(reply("a\nb\nc\n", request.offset + 6, 10000, true), request);
        const auto previous = PageRules::previous(request, page);
        if (!previous) break;
        ++back;
        ASSERT_EQ(previous->offset, request.offset - 6);
        ASSERT_EQ(previous->lineBase, 1 + previous->offset / 2) << back;
        request = *previous;
    }
    // Going back ends when the trail is used up, 128 steps later at offset 12, and not at the
    // start of the file.
    EXPECT_EQ(back, 128);
    EXPECT_EQ(request.offset, 2 * 6);
}

TEST(InspectionPaging, APageOpenedAtASavedOffsetHasNoLineBaseUntilItsFirstPage) {
    auto request = PageRequest::opened("files.read", {{"path", "a"}}, 200, {0, 100}, kPagedRevision);
    EXPECT_FALSE(request.lineBase);
    const auto page = *TextPage::read(reply("x\n", 300, 400, true), request);
    EXPECT_FALSE(PageRules::next(request, page)->lineBase);
    auto previous = *PageRules::previous(request, page);
    EXPECT_EQ(previous.offset, 100);
    EXPECT_FALSE(previous.lineBase);
    previous = *PageRules::previous(previous, page);
    EXPECT_EQ(previous.offset, 0);
    EXPECT_EQ(previous.lineBase, 1);
}

// A notice needs both the truncated mark and a method that has a wording. For "files.read" the
// text stays empty even when shortened; there the label already says "Limited".
TEST(InspectionPaging, TruncationNoticesNameTheirConsequence) {
    auto page = *TextPage::read(reply("x", 1, 1, false), firstFilePage());
    EXPECT_EQ(PageRules::truncationNotice("artifact.read", page), "");
    page.truncated = true;
    EXPECT_TRUE(PageRules::truncationNotice("artifact.read", page).starts_with("Recorded output"));
    EXPECT_TRUE(PageRules::truncationNotice("changes.read", page).starts_with("This diff exceeds"));
    EXPECT_EQ(PageRules::truncationNotice("files.read", page), "");
}

} // namespace
