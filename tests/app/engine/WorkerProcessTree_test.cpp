// ctest-labels: s18
// Force-stopping a worker kills it and every process it started, including commands it ran in
// sessions of their own, with real processes under /bin/sh.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/engine/WorkerProcessTree.hpp"
#include "VavevivCodeCore/foundation/ChildProcess.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::core::ChildProcess;
using vaveviv::core::killProcessTree;
using vaveviv::core::processLinks;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;

using vaveviv::testing::eventually;

std::vector<pid_t> pidsIn(const std::string& path) {
    std::vector<pid_t> pids;
    std::istringstream in(readFile(path));
    long value = 0;
    while (in >> value) pids.push_back(static_cast<pid_t>(value));
    return pids;
}

using vaveviv::testing::processEnded;

std::shared_ptr<ChildProcess> spawnShell(const TempFolder& temp, const std::string& script) {
    ChildProcess::Handlers handlers;
    handlers.output = [](int) { return ChildProcess::OutputAction::close; };
    auto child = ChildProcess::spawn(
        {"/bin/sh", {"-c", script}, temp.path(), {{"PATH", "/usr/bin:/bin"}}}, std::move(handlers));
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
    return child ? *child : nullptr;
}

TEST(WorkerProcessTree, KillsTheWorkerItsCommandsAndCommandsInSessionsOfTheirOwn) {
    TempFolder temp;
    // One command in a session of its own (as the engine starts shell commands), one in the
    // worker's group, and one two levels down.
    auto worker = spawnShell(temp, "setsid sleep 300 & echo $! >> pids; "
                                   "sleep 300 & echo $! >> pids; "
                                   "sh -c 'sleep 300 & echo $! >> pids; wait' & "
                                   "wait");
    ASSERT_TRUE(worker);
    const auto pidFile = temp / "pids";
    ASSERT_TRUE(eventually([&] { return pidsIn(pidFile).size() == 3; }));
    const auto sleepers = pidsIn(pidFile);
    // $! is known before setsid has run in the child; wait until it has.
    EXPECT_TRUE(eventually([&] {
        const auto own = processLinks(sleepers[0]);
        return own && own->group == sleepers[0];
    })) << "the first command leads a session of its own";

    const auto killed = killProcessTree(*worker);
    ASSERT_TRUE(killed);
    EXPECT_GE(*killed, 4u) << "three sleeps and the inner shell";
    for (const pid_t pid : sleepers)
        EXPECT_TRUE(eventually([&] { return processEnded(pid); })) << "pid " << pid;
    EXPECT_TRUE(eventually([&] { return !worker->running(); }));
    EXPECT_EQ(::kill(::getpid(), 0), 0) << "the caller's own group was spared";
}

TEST(WorkerProcessTree, AWorkerThatWasReapedIsNotSignalled) {
    TempFolder temp;
    auto worker = spawnShell(temp, "exit 0");
    ASSERT_TRUE(worker);
    ASSERT_TRUE(eventually([&] { return !worker->running(); }));
    EXPECT_FALSE(killProcessTree(*worker));
}

TEST(WorkerProcessTree, LinksAreReadFromProc) {
    const auto links = processLinks(::getpid());
    ASSERT_TRUE(links);
    EXPECT_EQ(links->parent, ::getppid());
    EXPECT_EQ(links->group, ::getpgrp());
    EXPECT_FALSE(processLinks(0));
}

} // namespace
