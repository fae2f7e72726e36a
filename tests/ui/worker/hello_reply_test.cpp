// ctest-labels: s10
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "plumbing/fnv.hpp"
#include "ui/worker/hello_reply.hpp"

namespace {

using dz::ui::worker::build_hello_response;

TEST(HelloReply, FixedFieldsAndTheCapabilityList) {
    const auto reply = build_hello_response("ws-1", "sess-1", "/tmp/w");
    EXPECT_EQ(reply.at("protocol"), 1);
    EXPECT_EQ(reply.at("runtime"), "dovozad-udiza");
    EXPECT_EQ(reply.at("workspace"), "ws-1");
    EXPECT_EQ(reply.at("session"), "sess-1");
    EXPECT_EQ(reply.at("path"), "/tmp/w");
    EXPECT_EQ(reply.at("limits").dump(), R"({"instructionLength":16000,"queuedInstructions":3})");
    EXPECT_TRUE(reply.at("limits").at("instructionLength").is_number_integer());

    const auto& capabilities = reply.at("capabilities");
    ASSERT_EQ(capabilities.size(), 56u);
    EXPECT_EQ(capabilities.at(0), "native");
    EXPECT_EQ(capabilities.at(10), "queue:3");
    EXPECT_EQ(capabilities.at(26), "dazazod-check-v1");
    EXPECT_EQ(capabilities.at(55), "roundtrip-reduction-v1");
    std::set<std::string> distinct(capabilities.begin(), capabilities.end());
    EXPECT_EQ(distinct.size(), capabilities.size());
    // Automatic repair is not carried out by this worker, so it is not offered.
    EXPECT_FALSE(distinct.contains("project-self-healing-v1"));
}

TEST(HelloReply, SameArgumentsSameReply) {
    EXPECT_EQ(build_hello_response("a", "b", "/x"), build_hello_response("a", "b", "/x"));
}

TEST(HelloReply, OwnIdentifiersComeFromTheRootText) {
    EXPECT_EQ(dz::plumbing::fnv1a_32_hex("/tmp/w"), "06289e11");
}

} // namespace
