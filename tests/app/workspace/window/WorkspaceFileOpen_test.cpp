// ctest-labels: s19
// Opening a workspace file at its saved position: which reply still counts, which saved
// position matches, and what the user is told when the branch or the store fails.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/workspace/WorkspaceViewportStore.hpp"
#include "VavevivCodeCore/workspace/window/WorkspaceFileOpen.hpp"

namespace {

using vaveviv::core::BridgeError;
using vaveviv::core::Json;
using vaveviv::core::RequestError;
using vaveviv::core::RequestResult;
using vaveviv::core::ViewportResult;
using vaveviv::core::WorkspaceViewport;
using vaveviv::core::WorkspaceViewportError;
using vaveviv::core::fileOpenReplyCurrent;
using vaveviv::core::planFileOpen;
using vaveviv::core::savedViewport;
using ViewKind = WorkspaceViewport::Kind;
using SavedViewports = ViewportResult<std::vector<WorkspaceViewport>>;

// Every entry gets the same 100, so entries differ only in branch, path, kind and offset. The
// offset doubles as a label: the tests read it back as pageOffset to tell which entry was chosen.
WorkspaceViewport savedViewportAt(std::string branch, std::string path, ViewKind kind,
                                  std::int64_t offset) {
    return WorkspaceViewport::make(std::move(branch), std::move(path), kind, 100, offset);
}

TEST(WorkspaceFileOpen, OnlyTheLatestReplyForTheShownFileCounts) {
    struct Case {
        // A reply counts only when both numbers agree: sent 3 with now 4 is stale even though the
        // file is still the same.
        std::int64_t sent, now;
        std::optional<std::string> inspected;
        bool current;
    };
    const Case cases[] = {
        {3, 3, "src/a.cpp", true},
        {3, 4, "src/a.cpp", false},   // another inspection began
        {3, 3, "src/b.cpp", false},   // the user moved to another file
        {3, 3, std::nullopt, false},  // the inspector shows no file
    };
    for (const auto& c : cases) {
        // The file the request was made for is src/a.cpp in every row; only the inspected file and
        // the numbers vary.
        EXPECT_EQ(fileOpenReplyCurrent(c.sent, c.now, c.inspected, "src/a.cpp"), c.current)
            << c.sent << "/" << c.now << " " << c.inspected.value_or("(none)");
    }
}

TEST(WorkspaceFileOpen, SavedPositionMatchesBranchPathAndKind) {
    // The order matters. Offsets 4 and 5 share branch, path and kind, and the earlier entry must
    // win, so the list is taken as newest first. The entries ahead of 4 are near misses: another
    // branch, a longer path and another kind. A lookup that ignored the kind would return 3 for
    // src/a.cpp on branch:main.
    const std::vector<WorkspaceViewport> saved = {
        savedViewportAt("branch:dev", "src/a.cpp", ViewKind::code, 1),
        savedViewportAt("branch:main", "src/a.cpp.bak", ViewKind::code, 2),
        savedViewportAt("branch:main", "src/a.cpp", ViewKind::csv, 3),
        savedViewportAt("branch:main", "src/a.cpp", ViewKind::code, 4),
        savedViewportAt("branch:main", "src/a.cpp", ViewKind::code, 5),
        savedViewportAt("branch:main", "doc.pdf", ViewKind::pdf, 6),
    };
    struct Case {
        // No kind is given, because savedViewport takes only branch and path. The kind has to
        // follow from the path: src/a.cpp must find a code entry and doc.pdf a pdf one.
        std::string branch, path;
        std::optional<std::int64_t> offset;
    };
    const Case cases[] = {
        {"branch:main", "src/a.cpp", 4}, // the newest match, ahead of an older one
        {"branch:dev", "src/a.cpp", 1},
        {"branch:main", "doc.pdf", 6},
        {"branch:other", "src/a.cpp", std::nullopt},
        {"branch:main", "src/a", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto found = savedViewport(saved, c.branch, c.path);
        // Comparing optionals lets one expectation cover both hits and misses, and pageOffset is
        // read only when something was found.
        EXPECT_EQ(found ? std::optional(found->pageOffset) : std::nullopt, c.offset)
            << c.branch << " " << c.path;
    }
}

TEST(WorkspaceFileOpen, EveryReplyStillOpensTheFile) {
    // Holds a single position, for branch:main at offset 7. The branch:dev row therefore reads the
    // store successfully but finds nothing, which must give neither an offset nor a notice. Both
    // lambdas build a SavedViewports explicitly, so the conditional in the loader has one type.
    const auto stored = [] {
        return SavedViewports(
            std::vector{savedViewportAt("branch:main", "src/a.cpp", ViewKind::code, 7)});
    };
    const auto unreadable = [] {
        return SavedViewports(std::unexpected(
            WorkspaceViewportError{WorkspaceViewportError::Kind::system, "disk gone"}));
    };
    struct Case {
        std::string name;
        RequestResult reply;
        bool unreadableStore;
        std::optional<std::string> branch, notice;
        std::optional<std::int64_t> offset;
        bool loads;
    };
    // A reply without a usable branch, missing or not text, stays silent, while a failed request
    // produces a notice. An unreadable store keeps the branch and loses only the position. In both
    // failing cases the error's own text ends the notice, as with "disk gone".
    const Case cases[] = {
        {"branch and position", Json{{"branch", "branch:main"}}, false, "branch:main",
         std::nullopt, 7, true},
        {"branch without position", Json{{"branch", "branch:dev"}}, false, "branch:dev",
         std::nullopt, std::nullopt, true},
        {"unreadable store", Json{{"branch", "branch:main"}}, true, "branch:main",
         "Could not restore the saved file position. disk gone", std::nullopt, true},
        {"no branch named", Json{{"detached", true}}, false, std::nullopt, std::nullopt,
         std::nullopt, false},
        {"branch not text", Json{{"branch", 3}}, false, std::nullopt, std::nullopt, std::nullopt,
         false},
        {"request failed", std::unexpected(RequestError(BridgeError{"engine gone"})), false,
         std::nullopt,
         "Could not identify the current branch; file position will not be saved. engine gone",
         std::nullopt, false},
    };
    for (const auto& c : cases) {
        bool loaded = false;
        // The store is passed as a callback, so planFileOpen decides whether to read it; the flag
        // records that it did.
        const auto plan = planFileOpen("src/a.cpp", c.reply, [&] {
            loaded = true;
            return c.unreadableStore ? unreadable() : stored();
        });
        EXPECT_EQ(plan.viewportBranch, c.branch) << c.name;
        EXPECT_EQ(plan.notice, c.notice) << c.name;
        EXPECT_EQ(plan.viewport ? std::optional(plan.viewport->pageOffset) : std::nullopt, c.offset)
            << c.name;
        EXPECT_EQ(loaded, c.loads) << c.name << ": the store is read only once a branch is known";
    }
}

} // namespace
