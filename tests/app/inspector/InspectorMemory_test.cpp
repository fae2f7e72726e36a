// ctest-labels: s19
// When the inspector lets the memory editor talk to the engine, and when it lets it write.
#include <gtest/gtest.h>

#include "drafts/SubmissionControllerTestAccess.hpp"
#include "workspace/window/WorkspaceWindowModelTestAccess.hpp"
#include "workspace/window/WorkspaceWindowTestSupport.hpp"

namespace {

using vaveviv::core::Json;
using vaveviv::core::SubmissionControllerTestAccess;
using vaveviv::core::WorkspaceWindowModelTestAccess;
using vaveviv::testing::runRecord;
using vaveviv::testing::WindowHarness;

// Walks one window through each condition in turn: connected, a conversation shown, the right
// conversation asked about, no switch under way. Two more windows each lack a single condition,
// the capability or being open.
TEST(InspectorMemory, AvailableOnlyForTheShownConversationOfAReadyClient) {
    WindowHarness h;
    EXPECT_FALSE(h.model->inspector().memoryAvailable("A")); // not connected
    h.connect({"conversation-memory-v1"});
    EXPECT_FALSE(h.model->inspector().memoryAvailable("A")); // no conversation yet
    h.snapshot({{"conversation", "A"}, {"runs", Json::array()}});
    EXPECT_TRUE(h.model->inspector().memoryAvailable("A"));
    EXPECT_TRUE(h.model->inspector().memoryWritable("A"));
    EXPECT_FALSE(h.model->inspector().memoryAvailable("B"));
    EXPECT_FALSE(h.model->inspector().memoryWritable("B"));
    // The switch has only begun and no snapshot of B has come, yet A is already refused, so the
    // editor cannot work on a conversation being left.
    h.model->conversations().beginConversationSwitch(std::string("B"));
    EXPECT_FALSE(h.model->inspector().memoryAvailable("A"));

    WindowHarness noCapability;
    noCapability.connect({});
    noCapability.snapshot({{"conversation", "A"}, {"runs", Json::array()}});
    EXPECT_FALSE(noCapability.model->inspector().memoryAvailable("A"));

    WindowHarness closing;
    closing.connect({"conversation-memory-v1"});
    closing.snapshot({{"conversation", "A"}, {"runs", Json::array()}});
    // Closing comes last, on a window that would otherwise answer true, so it is the one reason
    // for the refusal.
    closing.model->setClosing();
    EXPECT_FALSE(closing.model->inspector().memoryAvailable("A"));
}

// Each case starts from an idle window showing A and makes one change. Reading must survive every
// change; writing must stop while a run, an instruction or a stop request is unsettled.
TEST(InspectorMemory, WritableOnlyWhileNoWorkIsInFlight) {
    struct Case {
        const char* name;
        // Applied after the connection and the first snapshot, so it acts on a window that is
        // already writable.
        std::function<void(WindowHarness&)> change;
        bool writable;
    };
    const std::vector<Case> cases = {
        {"idle", [](WindowHarness&) {}, true},
        {"finished run",
         [](WindowHarness& h) {
             // A run in the list does not block writing by itself; its status does. The same
             // record with "running" in the next case turns the answer to false.
             h.snapshot({{"conversation", "A"}, {"runs", {runRecord("r1", "completed")}}});
         },
         true},
        {"running run",
         [](WindowHarness& h) {
             h.snapshot({{"conversation", "A"}, {"runs", {runRecord("r1", "running")}}});
         },
         false},
        {"instruction awaiting its reply",
         [](WindowHarness& h) {
             // Sets the controller's state directly, without sending anything, so the run list
             // stays empty and the pending request alone must block writing.
             SubmissionControllerTestAccess::setPendingRequest(h.model->submission(),
                                                               std::string("req"));
         },
         false},
        {"unconfirmed instruction",
         [](WindowHarness& h) {
             // A submission whose outcome is unknown counts as work in flight, even with no
             // pending request and no run listed.
             SubmissionControllerTestAccess::setUncertainSubmission(
                 h.model->submission(), vaveviv::core::WorkspaceDraftSubmission{"id", "t", false});
         },
         false},
        {"stop requested",
         [](WindowHarness& h) {
             // The run list is empty here too, so the stop request is enough to hold writes back.
             WorkspaceWindowModelTestAccess::setCancelRequested(*h.model, true);
         },
         false},
    };
    for (const auto& c : cases) {
        WindowHarness h;
        h.connect({"conversation-memory-v1"});
        h.snapshot({{"conversation", "A"}, {"runs", Json::array()}});
        c.change(h);
        EXPECT_TRUE(h.model->inspector().memoryAvailable("A")) << c.name;
        EXPECT_EQ(h.model->inspector().memoryWritable("A"), c.writable) << c.name;
    }
}

} // namespace
