// ctest-labels: s06
#include <signal.h>

#include <chrono>

#include <gtest/gtest.h>

#include "domain/types/runtime.hpp"
#include "ui/interrupt_watcher.hpp"

namespace {

using dz::domain::types::CancellationToken;
using dz::ui::InterruptWatcher;

sighandler_t current_sigint_handler() {
    struct sigaction now {};
    ::sigaction(SIGINT, nullptr, &now);
    return now.sa_handler;
}

TEST(InterruptWatcherTest, FirstInterruptCancelsTheTokenOnce) {
    CancellationToken token;
    auto watcher = InterruptWatcher::start(token);
    ASSERT_TRUE(watcher) << watcher.error().message;
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(token.wait_for(std::chrono::seconds(10)));
    EXPECT_TRUE((*watcher)->interrupted());
    // A second interrupt during the same turn is swallowed, not fatal.
    ASSERT_EQ(::raise(SIGINT), 0);
    (*watcher)->stop();
    EXPECT_EQ(current_sigint_handler(), SIG_DFL);
}

TEST(InterruptWatcherTest, StoppingWithoutInterruptRestoresTheDisposition) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGINT, &ignore, &before), 0);
    CancellationToken token;
    {
        auto watcher = InterruptWatcher::start(token);
        ASSERT_TRUE(watcher);
        EXPECT_NE(current_sigint_handler(), SIG_IGN);
        auto second = InterruptWatcher::start(CancellationToken{});
        EXPECT_FALSE(second);
    }
    EXPECT_FALSE(token.is_cancelled());
    EXPECT_EQ(current_sigint_handler(), SIG_IGN);
    ::sigaction(SIGINT, &before, nullptr);

    auto again = InterruptWatcher::start(token);
    EXPECT_TRUE(again);
}

} // namespace
