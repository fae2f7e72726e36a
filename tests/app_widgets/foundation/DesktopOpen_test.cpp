// ctest-labels: s16
// Addresses and folders open through xdg-open started by the application's own runner: the
// opener gets the address as given, fully encoded, and none of the application's descriptors.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QUrl>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "ChildDescriptors.hpp"
#include "VavevivCode/foundation/DesktopOpen.hpp"
#include "VavevivCodeCore/foundation/ChildProcess.hpp"

namespace {

using vaveviv::testing::eventually;
using vaveviv::testing::settledDescriptors;
using vaveviv::testing::readFile;
using vaveviv::testing::TempFolder;
using vaveviv::testing::writeFile;

// Sets a variable for the test's length and puts back what was there.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// An xdg-open that reports its pid and its argument, then becomes `sleep`, which keeps nothing
// open of its own: what it holds once settled is what it was started with.
constexpr std::string_view kFakeOpener = R"sh(#!/bin/sh
printf '%s\n%s\n' "$$" "$1" > "$OPENED.part" && mv "$OPENED.part" "$OPENED"
exec sleep 30
)sh";

struct Opened {
    const char* name;
    QUrl url;
    std::string argument;
};

TEST(DesktopOpen, TheOpenerGetsTheAddressAndOnlyItsStandardStreams) {
    const Opened rows[] = {
        {"web", QUrl(QStringLiteral("https://example.com/a b?x=1")), "https://example.com/a%20b?x=1"},
        {"folder", QUrl::fromLocalFile(QStringLiteral("/tmp/some folder")), "file:///tmp/some%20folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder temp;
        writeFile(temp / "bin/xdg-open", kFakeOpener, true);
        const ScopedVariable path("PATH", temp / "bin" + ":/usr/bin:/bin");
        const ScopedVariable opened("OPENED", temp / "opened");
        const int leaked = ::open("/dev/null", O_RDONLY); // deliberately inheritable
        ASSERT_GE(leaked, 3);
        EXPECT_TRUE(vaveviv::app::openWithDesktop(row.url));
        ::close(leaked);
        ASSERT_TRUE(eventually([&] { return std::filesystem::exists(temp / "opened"); }));
        const auto report = readFile(temp / "opened");
        const auto newline = report.find('\n');
        ASSERT_NE(newline, std::string::npos);
        const pid_t pid = std::stoi(report.substr(0, newline));
        EXPECT_EQ(report.substr(newline + 1), row.argument + "\n");
        EXPECT_TRUE(eventually([&] {
            return readFile("/proc/" + std::to_string(pid) + "/comm") == "sleep\n";
        }));
        EXPECT_EQ(settledDescriptors(pid), (std::vector<int>{0, 1, 2}));
        ::kill(pid, SIGKILL);
    }
}

TEST(DesktopOpen, AnInvalidAddressStartsNothing) {
    TempFolder temp;
    writeFile(temp / "bin/xdg-open", kFakeOpener, true);
    const ScopedVariable path("PATH", temp / "bin" + ":/usr/bin:/bin");
    const ScopedVariable opened("OPENED", temp / "opened");
    EXPECT_FALSE(vaveviv::app::openWithDesktop(QUrl()));
    EXPECT_FALSE(std::filesystem::exists(temp / "opened"));
}

} // namespace
