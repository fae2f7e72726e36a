// ctest-labels: s04
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/save_points.hpp"

namespace {

using dz::core::SavePoints;
using dz::core::SessionSnapshot;

SessionSnapshot point(std::string id, std::uint64_t frame, std::uint64_t created_at_ms = 100) {
    SessionSnapshot s;
    s.id = std::move(id);
    s.frame = frame;
    s.created_at_ms = created_at_ms;
    return s;
}

TEST(SavePoints, LinksFollowTheirIndexAndDroppingLaterPointsGivesTheirSnapshots) {
    SavePoints points;
    EXPECT_EQ(points.render_list(), "No snapshots recorded.");
    EXPECT_EQ(points.append(point("a", 1)), 0u);
    EXPECT_EQ(points.append(point("b", 2)), 1u);
    EXPECT_EQ(points.append(point("a", 3)), 2u);
    EXPECT_EQ(points.append(point("c", 4)), 3u);
    points.link_workspace_snapshot(0, "cas-0");
    points.link_workspace_snapshot(2, "cas-x");
    points.link_workspace_snapshot(2, "cas-2");
    points.link_workspace_snapshot(3, "cas-3");

    EXPECT_EQ(points.count(), 4u);
    EXPECT_EQ(points.index_of("a"), 0u);
    EXPECT_EQ(points.index_of("zz"), std::nullopt);
    EXPECT_EQ(points.cas_id_of_oldest("a"), "cas-0");
    EXPECT_EQ(points.cas_id_of_newest("a"), "cas-2");
    EXPECT_EQ(points.cas_id_of_newest("b"), std::nullopt);
    EXPECT_EQ(points.render_list().substr(0, 37), "#0: id=a frame=1 msgs=0 arena=0B\n#1: ");

    auto target = points.target(2);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->snapshot.frame, 3u);
    EXPECT_EQ(target->cas_id, "cas-2");
    auto missing = points.target(9);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Snapshot #9 not found (total: 4)");

    EXPECT_EQ(points.drop_after(1), (std::set<std::string>{"cas-2", "cas-3"}));
    EXPECT_EQ(points.count(), 2u);
    EXPECT_EQ(points.cas_id_of_newest("a"), "cas-0");
    points.with_cas_ids([](const auto& ids) { EXPECT_EQ(ids.size(), 1u); });
    EXPECT_TRUE(points.drop_after(5).empty());
    EXPECT_EQ(points.count(), 2u);
}

TEST(SavePoints, WhichReceiptsComeAfterASavePoint) {
    const SessionSnapshot at = point("s", 3, 1000);
    const std::set<std::string> dropped = {"cas-late"};
    struct Case {
        const char* name;
        std::string turn_id;
        std::uint64_t timestamp;
        std::optional<std::string> after;
        bool later;
    };
    const Case cases[] = {
        {"later turn, written after", "turn-4", 1001, std::nullopt, true},
        {"the save point's own turn", "turn-3", 2000, std::nullopt, false},
        {"later number from an older process", "turn-9", 999, std::nullopt, false},
        {"ended in a dropped snapshot", "turn-1", 10, "cas-late", true},
        {"another id form", "frame-9", 5000, std::nullopt, false},
        {"no digits", "turn-", 5000, std::nullopt, false},
        {"trailing text", "turn-7x", 5000, std::nullopt, false},
    };
    for (const auto& c : cases) {
        dz::domain::TurnReceipt receipt;
        receipt.turnId = c.turn_id;
        receipt.timestampMs = c.timestamp;
        receipt.snapshotAfter = c.after;
        EXPECT_EQ(dz::core::receipt_comes_after(receipt, at, dropped, 0), c.later) << c.name;
    }
    // A process whose turns are numbered after 20 stored receipts: its save point of frame 3
    // is passed by its turn 24, not by turn 23 (its own) nor by an older process's turn 9.
    dz::domain::TurnReceipt receipt;
    receipt.timestampMs = 1001;
    for (const auto& [id, later] : std::vector<std::pair<std::string, bool>>{
             {"turn-24", true}, {"turn-23", false}, {"turn-9", false}}) {
        receipt.turnId = id;
        EXPECT_EQ(dz::core::receipt_comes_after(receipt, at, dropped, 20), later) << id;
    }
}

} // namespace
