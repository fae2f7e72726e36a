// ctest-labels: s10
// What a worker has paid for by the time it answers hello: the libraries it maps and the
// snapshot store it opens. A worker that only says hello never hashes with libcrypto's shared
// library, folds text outside ASCII or speaks HTTP, so none of those libraries is loaded yet,
// and its snapshot store is opened once hello is answered, before any other request is.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "main/worker_session_support.hpp"

namespace {

using dz::testing::WorkerProgram;

std::string hello_request() {
    return R"({"v":1,"kind":"request","id":"h","workspace":"","session":"","method":"hello","params":{}})";
}

std::string mapped_files_of(int pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ostringstream text;
    text << maps.rdbuf();
    return text.str();
}

TEST_F(WorkerProgram, AWorkerThatAnsweredHelloHasLoadedNoneOfTheLibrariesHelloDoesNotUse) {
    auto session = start_ready();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->write_line(hello_request()));
    const auto reply = next(*session);
    ASSERT_EQ(reply.value("id", ""), "h");
    ASSERT_TRUE(reply.contains("result")) << reply.dump();

    const std::string maps = mapped_files_of(session->pid());
    ASSERT_NE(maps.find("libc.so"), std::string::npos) << maps;
    for (const char* library : {"libcrypto.so", "libicuuc.so", "libicudata.so", "libcurl.so"}) {
        EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped:\n" << maps;
    }
    EXPECT_EQ(session->finish().status, 0);
}

TEST_F(WorkerProgram, TheSnapshotStoreIsOpenBeforeTheRequestAfterHelloIsAnswered) {
    const auto store = home.path() / ".vaveviv" / "workspaces" / own_id_digits();
    auto session = start_ready();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->write_line(hello_request()));
    ASSERT_EQ(next(*session).value("id", ""), "h");

    // ping reads nothing of the store; the store is open (and a restore a crash left
    // half-done finished) by the time it is answered all the same.
    ASSERT_TRUE(session->write_line(R"({"v":1,"kind":"request","id":"p","method":"ping","params":{}})"));
    ASSERT_EQ(next(*session).value("id", ""), "p");
    EXPECT_TRUE(std::filesystem::is_directory(store / "blobs"));
    EXPECT_TRUE(std::filesystem::exists(store / ".cas.lock"));

    ASSERT_TRUE(session->write_line(R"({"v":1,"kind":"request","id":"r","method":"receipts.list","params":{}})"));
    const auto listed = next(*session);
    ASSERT_EQ(listed.value("id", ""), "r");
    EXPECT_EQ(listed["result"].value("count", -1), 0) << listed.dump();
    EXPECT_EQ(session->finish().status, 0);
}

} // namespace
