// ctest-labels: s17
// The launcher's selection: the project a row shows and the row that keeps it after a rebuild.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"
#include "VavevivCodeCore/launcher/ProjectSelection.hpp"

namespace {

using vaveviv::core::WorkspaceProject;
using vaveviv::core::projectAtRow;
using vaveviv::core::rowOfProject;
using vaveviv::core::restoredSelection;

// Maps between rows and projects in both directions: projectAtRow goes from a row to its project,
// rowOfProject finds the row of a path, and restoredSelection does so for a remembered project
// after the list was rebuilt. Lists are built here from paths alone, with a default time and no
// pin.
std::vector<WorkspaceProject> projectsAt(const std::vector<std::string>& paths) {
    std::vector<WorkspaceProject> projects;
    for (const auto& path : paths) projects.push_back(WorkspaceProject{path, {}, false});
    return projects;
}

TEST(ProjectSelection, RowShowsItsProjectAndNothingOutsideTheList) {
    const auto entries = projectsAt({"/a", "/b", "/c"});
    struct Case {
        int row;
        std::optional<std::string> path;
    };
    // Row 3 is one past the end and -1 lies before the start; both must give null, not an access
    // outside the list.
    const Case cases[] = {
        {0, "/a"}, {2, "/c"}, {3, std::nullopt}, {-1, std::nullopt}, {1000, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto* project = projectAtRow(entries, c.row);
        EXPECT_EQ(project ? std::optional(project->path) : std::nullopt, c.path) << c.row;
    }
    EXPECT_EQ(projectAtRow({}, 0), nullptr);
}

TEST(ProjectSelection, SelectionFollowsTheProjectIntoTheRebuiltList) {
    struct Case {
        std::optional<std::string> remembered;
        std::vector<std::string> rebuilt;
        std::optional<int> row;
    };
    const Case cases[] = {
        {"/b", {"/a", "/b", "/c"}, 1},
        {"/b", {"/b", "/a"}, 0},           // a new order moves the row
        {"/b", {"/a", "/c"}, std::nullopt}, // the search no longer matches it
        {std::nullopt, {"/a", "/b"}, std::nullopt},
        {"/b", {}, std::nullopt},
        {"/a", {"/a/b", "/a"}, 1},         // paths match whole, not by prefix
    };
    for (const auto& c : cases) {
        std::optional<WorkspaceProject> remembered;
        // The remembered project is pinned while the rebuilt entries are not, so a comparison of
        // whole entries would fail where the path alone matches.
        if (c.remembered) remembered = WorkspaceProject{*c.remembered, {}, true};
        EXPECT_EQ(restoredSelection(remembered, projectsAt(c.rebuilt)), c.row)
            << c.remembered.value_or("(none)");
    }
}

TEST(ProjectSelection, FirstRowWinsWhenAPathRepeats) {
    // Rows 1 and 2 both hold "/a", and the lower one is returned.
    EXPECT_EQ(rowOfProject(projectsAt({"/x", "/a", "/a"}), "/a"), 1);
    EXPECT_EQ(rowOfProject(projectsAt({"/x"}), ""), std::nullopt);
}

} // namespace
