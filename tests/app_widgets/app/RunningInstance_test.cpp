// ctest-labels: s17
// A second start that names folders hands them to the program already running, over the
// socket in the settings folder; with none running, or one that is quitting, it starts itself.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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

// Sends `message` as one peer would and returns the answer, while this thread serves.
std::string sendWhileServing(const std::string& path, const std::string& message) {
    auto answer = std::async(std::launch::async, [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        std::string got;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size()) &&
            ::shutdown(fd, SHUT_WR) == 0) {
            char piece[16];
            for (ssize_t n; (n = ::recv(fd, piece, sizeof piece, 0)) > 0;) got.append(piece, static_cast<std::size_t>(n));
        }
        ::close(fd);
        return got;
    });
    EXPECT_TRUE(waitFor([&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return answer.get();
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A peer with this user's id is not enough: a message names folders only with the token the
// running program wrote where only this user (and no sandboxed command) can read it, and names
// at most a few of them.
TEST(RunningInstance, OnlyAPeerWithTheTokenHandsOverAndAtMostSixteenFoldersAMessage) {
    TempFolder temp;
    const auto path = RunningInstance::socketPath(temp / "settings");
    std::vector<std::string> opened;
    RunningInstance running(path, [&](const std::string& folder) {
        opened.push_back(folder);
        return true;
    });
    ASSERT_TRUE(running.listening());
    const std::string tokenFile = RunningInstance::tokenPath(path);
    const std::string token = fileText(tokenFile);
    ASSERT_GE(token.size(), 32u);
    EXPECT_EQ(std::filesystem::status(tokenFile).permissions() & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);

    const auto folders = [](std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) out += "/work/f" + std::to_string(i) + '\0';
        return out;
    };
    struct Row {
        const char* what;
        std::string message;
        bool taken;
    };
    const std::vector<Row> rows = {
        {"no token", folders(1), false},
        {"a wrong token", std::string(token.size(), 'A') + '\0' + folders(1), false},
        {"the token cut short", token.substr(0, token.size() - 1) + '\0' + folders(1), false},
        {"seventeen folders", token + '\0' + folders(RunningInstance::kMaxFoldersPerMessage + 1), false},
        {"sixteen folders", token + '\0' + folders(RunningInstance::kMaxFoldersPerMessage), true},
    };
    for (const auto& row : rows) {
        opened.clear();
        EXPECT_EQ(sendWhileServing(path, row.message), row.taken ? "ok" : "no") << row.what;
        EXPECT_EQ(opened.size(), row.taken ? RunningInstance::kMaxFoldersPerMessage : 0u) << row.what;
    }

    // A start that names more sends them in several messages, and every one is opened.
    opened.clear();
    std::vector<std::string> many;
    for (int i = 0; i < 40; ++i) many.push_back("/work/m" + std::to_string(i));
    EXPECT_TRUE(handOffWhileServing(path, many));
    EXPECT_EQ(opened, many);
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
