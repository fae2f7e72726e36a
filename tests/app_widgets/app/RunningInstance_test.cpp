// ctest-labels: s17
// A second start that names folders hands them to the program already running, over the
// socket in the settings folder; with none running, or one that is quitting, it starts itself.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "VavevivCode/app/RunningInstance.hpp"
#include "WidgetTestSupport.hpp"

namespace {

using vaveviv::app::RunningInstance;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;

// The hand-off waits for the answer, which the listener gives from this thread's event loop.
bool handOffWhileServing(const std::string& path, const std::vector<std::string>& folders) {
    auto answer = std::async(std::launch::async, [&] { return RunningInstance::handOff(path, folders); });
    EXPECT_TRUE(waitFor([&] {
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }));
    return answer.get();
}

TEST(RunningInstance, ASecondStartHandsItsFoldersToTheRunningProgram) {
    TempFolder temp;
    const auto path = RunningInstance::socketPath(temp / "settings");
    ASSERT_FALSE(path.empty());
    EXPECT_FALSE(RunningInstance::handOff(path, {"/nobody/listens"}));

    std::vector<std::string> opened;
    bool quitting = false;
    auto running = std::make_unique<RunningInstance>(path, [&](const std::string& folder) {
        if (quitting) return false;
        opened.push_back(folder);
        return true;
    });
    ASSERT_TRUE(running->listening());
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);
    // Another program of the same settings does not take the place of the one that runs.
    EXPECT_FALSE(RunningInstance(path, [](const std::string&) { return true; }).listening());

    EXPECT_TRUE(handOffWhileServing(path, {"/work/a b", "/work/line\nbreak"}));
    EXPECT_EQ(opened, (std::vector<std::string>{"/work/a b", "/work/line\nbreak"}));
    // A program that is quitting takes nothing: the new start runs by itself.
    quitting = true;
    EXPECT_FALSE(handOffWhileServing(path, {"/work/c"}));
    EXPECT_EQ(opened.size(), 2u);

    running.reset();
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(RunningInstance, ASocketLeftByAProgramThatHasGoneIsReplaced) {
    TempFolder temp;
    std::filesystem::create_directories(temp / "settings");
    const auto path = RunningInstance::socketPath(temp / "settings");
    // A socket bound and never served, as a program killed mid-run leaves it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(RunningInstance::handOff(path, {"/work/a"}));
    std::vector<std::string> opened;
    RunningInstance running(path, [&](const std::string& folder) {
        opened.push_back(folder);
        return true;
    });
    ASSERT_TRUE(running.listening());
    EXPECT_TRUE(handOffWhileServing(path, {"/work/a"}));
    EXPECT_EQ(opened, std::vector<std::string>{"/work/a"});
}

} // namespace
