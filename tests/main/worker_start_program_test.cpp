// ctest-labels: s10
// What a worker has paid for by the time it answers hello: the libraries it maps. A worker
// that only says hello never hashes with libcrypto's shared library, folds text outside ASCII
// or speaks HTTP, so none of those libraries is loaded yet.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "main/worker_session_support.hpp"

namespace {

using dz::testing::WorkerProgram;

std::string mapped_files_of(int pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ostringstream text;
    text << maps.rdbuf();
    return text.str();
}

TEST_F(WorkerProgram, AWorkerThatAnsweredHelloHasLoadedNoneOfTheLibrariesHelloDoesNotUse) {
    auto session = start_ready();
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->write_line(
        R"({"v":1,"kind":"request","id":"h","workspace":"","session":"","method":"hello","params":{}})"));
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

} // namespace
