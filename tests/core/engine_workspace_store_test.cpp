// ctest-labels: s04
// When the engine opens its snapshot store: as it is built, or at the first use when its
// services ask for that; either way once, with the recent receipts read from the log then.
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/engine_support.hpp"

namespace {

using dz::domain::TurnReceipt;
using dz::testing::EngineHarness;

TurnReceipt receipt_of(std::string turn_id) {
    TurnReceipt r;
    r.turnId = std::move(turn_id);
    return r;
}

TEST(EngineWorkspaceStore, TheStoreIsOpenedOnceAsTheEngineIsBuiltOrAtItsFirstUse) {
    for (const bool on_first_use : {false, true}) {
        SCOPED_TRACE(on_first_use ? "on first use" : "as built");
        EngineHarness h;
        h.store->receipts = {receipt_of("turn-1")};
        auto opened = std::make_shared<std::atomic<int>>(0);
        auto services = h.services();
        services.open_workspace_store_on_first_use = on_first_use;
        services.open_workspace_store = [opened, store = h.store](const std::string& root) {
            EXPECT_EQ(root, EngineHarness::kRoot);
            opened->fetch_add(1);
            return dz::core::WorkspaceStoreHandles{store, store};
        };
        auto engine = dz::core::AgentEngine::create(EngineHarness::kRoot, EngineHarness::config(),
                                                    std::make_shared<dz::testing::FakeLlmProvider>("openai"),
                                                    std::move(services));
        EXPECT_EQ(opened->load(), on_first_use ? 0 : 1);

        // The log as it is at the opening is the one read.
        h.store->receipts.push_back(receipt_of("turn-2"));
        const auto recent = engine->receipts_snapshot();
        ASSERT_EQ(recent.size(), on_first_use ? 2u : 1u);
        EXPECT_EQ(recent.back().turnId, on_first_use ? "turn-2" : "turn-1");
        EXPECT_EQ(engine->latest_receipt()->turnId, recent.back().turnId);
        EXPECT_EQ(opened->load(), 1);
    }
}

} // namespace
