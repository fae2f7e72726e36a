// ctest-labels: s16
// Children inherit only their three standard streams: a descriptor the application left open
// without close-on-exec (as Qt, the web engine and libraries do) reaches no child, whether it
// runs attached on pipes or detached in a session of its own.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "ChildDescriptors.hpp"
#include "VavevivCodeCore/foundation/ChildProcess.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::ChildProcess;
using vaveviv::core::SpawnRequest;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;

using vaveviv::testing::eventually;
using vaveviv::testing::settledDescriptors;

struct Start {
    const char* name;
    // The started child's pid, or 0.
    std::function<pid_t(const SpawnRequest&, std::shared_ptr<ChildProcess>&)> start;
};

TEST(ChildProcessDescriptors, AChildHoldsOnlyItsStandardStreams) {
    const Start starts[] = {
        {"attached",
         [](const SpawnRequest& request, std::shared_ptr<ChildProcess>& handle) -> pid_t {
             auto child = ChildProcess::spawn(request, {});
             if (!child) return 0;
             handle = *child;
             return handle->pid();
         }},
        {"detached", [](const SpawnRequest& request, std::shared_ptr<ChildProcess>&) -> pid_t {
             return vaveviv::core::spawnDetached(request).value_or(0);
         }},
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        TempFolder temp;
        const int leaked = ::open("/dev/null", O_RDONLY); // deliberately inheritable
        ASSERT_GE(leaked, 3);
        std::shared_ptr<ChildProcess> handle;
        // The shell becomes `sleep`, which keeps nothing open of its own (while it starts it
        // may hold a locale file for a moment): what it holds once settled is what it was
        // started with, read here from outside while it waits.
        const pid_t pid = start(
            {"/bin/sh", {"-c", "exec sleep 30"}, temp.path(), {{"PATH", "/usr/bin:/bin"}}}, handle);
        ::close(leaked);
        ASSERT_GT(pid, 0);
        const auto comm = "/proc/" + std::to_string(pid) + "/comm";
        EXPECT_TRUE(eventually([&] { return readFile(comm) == "sleep\n"; }));
        EXPECT_EQ(settledDescriptors(pid), (std::vector<int>{0, 1, 2}));
        ::kill(pid, SIGKILL);
    }
}

TEST(ChildProcessDescriptors, ADetachedChildLeadsItsOwnSessionWithNothingOnItsStreams) {
    TempFolder temp;
    // Fields 5 and 6 of /proc/PID/stat are the process group and the session.
    const auto pid = vaveviv::core::spawnDetached(
        {"/bin/sh",
         // The streams are read before the report's own redirection replaces standard output.
         {"-c", "streams=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); "
                "{ echo $$ $(cut -d' ' -f5,6 /proc/$$/stat); echo \"$streams\"; } > report.part "
                "&& mv report.part report"},
         temp.path(),
         {{"PATH", "/usr/bin:/bin"}}});
    ASSERT_TRUE(pid.has_value());
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(temp / "report"); }));
    const auto id = std::to_string(*pid);
    EXPECT_EQ(readFile(temp / "report"),
              id + " " + id + " " + id + "\n/dev/null\n/dev/null\n/dev/null\n");
}

TEST(ChildProcessDescriptors, AProgramThatCannotStartIsReported) {
    const auto pid = vaveviv::core::spawnDetached({"/nonexistent/program", {}, {}, {}});
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error(), ENOENT);
}

} // namespace
