// ctest-labels: s11
// The undo and checkpoint lane tasks through the built worker in an empty folder: each answers
// exactly one line, byte for byte. Each request gets a worker of its own: restore and undo
// hold the turn gate until just after their answer, so a request sent the moment an answer
// arrives may still find the gate taken.
#include <string>

#include <gtest/gtest.h>

#include "main/worker_session_support.hpp"

namespace {

using dz::testing::WorkerProgram;

class WorkerLaneTasksProgram : public WorkerProgram {};

TEST_F(WorkerLaneTasksProgram, CheckpointAndUndoAnswerTheirExactLines) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"v":1,"kind":"request","id":"1","method":"checkpoint.preview","params":{}})",
         R"({"id":"1","kind":"response","result":{"changes":[],"diff":"","scope":"workspace",)"
         R"("token":"tok-ad1f5529d9ff8fa9","total":0},"v":1})"},
        {R"({"v":1,"kind":"request","id":"2","method":"checkpoint.restore","params":{"id":"nope"}})",
         R"({"error":{"code":"NOT_FOUND","message":"Checkpoint not found"},"id":"2","kind":"response","v":1})"},
    };
    for (const auto& [request, expected] : cases) {
        auto session = start_ready();
        ASSERT_TRUE(session);
        ASSERT_TRUE(session->write_line(request));
        const auto line = session->read_line();
        ASSERT_TRUE(line) << session->error_output();
        EXPECT_EQ(*line, expected);
    }

    auto session = start_ready();
    ASSERT_TRUE(session);
    ASSERT_TRUE(
        session->write_line(R"({"v":1,"kind":"request","id":"4","method":"turn.undo","params":{"force":"true"}})"));
    const auto undo = next(*session);
    EXPECT_EQ(undo["id"], "4");
    EXPECT_FALSE(undo.contains("error"));
    EXPECT_EQ(undo["result"]["restoredCount"], 0);
    EXPECT_TRUE(undo["result"]["error"].is_string());
    EXPECT_EQ(undo["result"]["wouldBlock"], false);
}

} // namespace
