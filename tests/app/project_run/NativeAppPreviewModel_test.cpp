// ctest-labels: s22
// The in-app preview's loader on virtual time: waiting for a starting server, retries with
// their growing pauses, giving up, the navigation time-out, reload, clear, dispose and fitting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VavevivCodeCore/project_run/NativeAppPreviewModel.hpp"

namespace {

using namespace vaveviv::core;
using namespace std::chrono_literals;

// Drives the preview model through a recording surface and a simulated queue, so waits, retries
// and time-outs run without a browser or real time. A test calls load or present, moves the queue
// forward, then plays the browser's part by calling navigationFinished or navigationFailed. The
// model answers through the surface's recorded calls and through its presentation, which the tests
// read as banner, spinner and address. The surface has to be attached before the first load, and
// its page set before a navigation is reported as finished.
constexpr const char* kURL = "http://127.0.0.1:4173/";

// Navigation, stop, reload and blank share one list so that tests can check their order. Zooming,
// measuring and detaching are kept apart, so fitting a page never disturbs an exact comparison of
// calls.
struct FakeSurface final : PreviewWebSurface {
    std::vector<std::string> calls;
    // Stands for the address the browser ended on; the model reads it through address() when a
    // navigation finishes.
    std::string page;
    // The default size is large enough for fitting; a test lowers the width to 40 to make the
    // model skip it.
    double w = 1000;
    double h = 800;
    std::vector<double> zooms;
    // The callbacks are kept and not answered, so a test decides when a measurement arrives, even
    // after the address has been cleared.
    std::vector<std::function<void(const Json&)>> measurements;
    bool detached = false;

    void navigate(const std::string& url) override { calls.push_back("navigate " + url); }
    void stop() override { calls.push_back("stop"); }
    void reload() override { calls.push_back("reload"); }
    void loadBlank() override { calls.push_back("blank"); }
    std::string address() const override { return page; }
    void setZoom(double zoom) override { zooms.push_back(zoom); }
    double width() const override { return w; }
    double height() const override { return h; }
    void measure(std::function<void(const Json&)> done) override {
        measurements.push_back(std::move(done));
    }
    void detach() override { detached = true; }
    // Counts only the navigate calls, so the stop sent on a time-out does not look like another
    // attempt.
    int navigations() const {
        int n = 0;
        for (const auto& c : calls) n += c.starts_with("navigate ") ? 1 : 0;
        return n;
    }
};

// The queue and the surface are declared before the model because it holds pointers to both;
// members are destroyed in reverse order, so the model goes first.
struct Preview : ::testing::Test {
    MainQueue main{MainQueue::Time::simulated};
    FakeSurface surface;
    NativeAppPreviewModel model{&main};
    Preview() { model.attach(&surface); }
    // Chromium's -102 is a refused connection, which the model maps to -1004 and retries.
    void refuse() { model.navigationFailed(previewNavigationError(-102)); }
};

TEST_F(Preview, WaitsForAStartingServerThenConnects) {
    model.load(kURL, false);
    EXPECT_TRUE(model.isWaitingForServer());
    EXPECT_EQ(model.presentation().banner, std::string("Waiting for server at ") + kURL + "\u2026");
    EXPECT_TRUE(model.presentation().spinning);
    EXPECT_EQ(model.presentation().address, kURL);
    // 749 ms and then 1 ms pin the wait at exactly 750 ms: nothing is requested before it ends.
    main.advanceBy(749ms);
    EXPECT_EQ(surface.navigations(), 0);
    main.advanceBy(1ms);
    EXPECT_EQ(surface.navigations(), 1);
    EXPECT_EQ(model.presentation().banner, std::string("Connecting to ") + kURL + "\u2026");
    surface.page = kURL;
    model.navigationFinished();
    EXPECT_EQ(model.presentation().banner, "");
    EXPECT_FALSE(model.presentation().spinning);
    EXPECT_FALSE(model.isWaitingForServer());
}

// The second load must also cancel the pending wait. Without that, the timer due at 750 ms would
// navigate a second time within the two seconds that follow.
TEST_F(Preview, AReadyLoadBeforeTheWaitEndsNavigatesOnceAtOnce) {
    model.load(kURL, false);
    main.advanceBy(300ms);
    model.load(kURL, true);
    EXPECT_EQ(surface.navigations(), 1);
    main.advanceBy(2s);
    EXPECT_EQ(surface.navigations(), 1);
}

// Comparing the whole call list shows that the first address was neither requested nor stopped.
TEST_F(Preview, AnotherAddressBeforeTheWaitEndsNeverRequestsTheFirst) {
    model.load(kURL, false);
    model.load("http://localhost:3000/", false);
    main.advanceBy(1s);
    EXPECT_EQ(surface.calls, std::vector<std::string>{"navigate http://localhost:3000/"});
}

TEST_F(Preview, RetriesRefusalsTwelveTimesWithGrowingPausesThenGivesUp) {
    model.load(kURL, true);
    // The pause is 420 ms plus 120 ms for each earlier retry, held at 1000 ms: the fifth is 420 +
    // 4 * 120 = 900, and the sixth would be 1020 but becomes 1000.
    const int pauses[] = {420, 540, 660, 780, 900, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    for (int n = 1; n <= 12; ++n) {
        refuse();
        EXPECT_EQ(model.retryAttempt(), n);
        EXPECT_EQ(model.presentation().banner, std::string("Waiting for ") + kURL +
                                                   "\u2026 (retrying " + std::to_string(n) +
                                                   "/12)");
        const int before = surface.navigations();
        // Stopping one millisecond short checks that the retry is not early, and the next step
        // that it is not late.
        main.advanceBy(std::chrono::milliseconds(pauses[n - 1] - 1));
        EXPECT_EQ(surface.navigations(), before) << n;
        main.advanceBy(1ms);
        EXPECT_EQ(surface.navigations(), before + 1) << n;
    }
    // The thirteenth refusal finds all twelve retries used, so it ends the attempt instead of
    // planning another.
    refuse();
    EXPECT_EQ(model.presentation().banner, std::string("Preview couldn\u2019t connect to ") + kURL +
                                               ". Choose Reload once the server is listening.");
    EXPECT_FALSE(model.presentation().spinning);
    const int before = surface.navigations();
    // Five seconds is longer than the longest pause, so a retry left on the queue would show up
    // here.
    main.advanceBy(5s);
    EXPECT_EQ(surface.navigations(), before);
    // A reload by hand navigates at once and sets the count back to 0, so later refusals start
    // again from the first pause.
    model.reload();
    EXPECT_EQ(surface.navigations(), before + 1);
    EXPECT_EQ(model.retryAttempt(), 0);
}

// The sign of the Chromium code does not matter, so 102 is read like -102. Codes outside the
// mapping keep their own value and have urlLoading false, as -6 and -501 show.
TEST_F(Preview, MapsChromiumErrorsByAbsoluteValue) {
    struct Case {
        int chromium;
        bool urlLoading;
        int code;
    };
    const Case cases[] = {{-3, true, -999},    {102, true, -1004},  {-104, true, -1004},
                          {-109, true, -1004}, {-100, true, -1005}, {-101, true, -1005},
                          {-324, true, -1005}, {-7, true, -1001},   {-118, true, -1001},
                          {-105, true, -1003}, {-106, true, -1009}, {-6, false, -6},
                          {-501, false, -501}};
    for (const auto& c : cases) {
        const auto error = previewNavigationError(c.chromium);
        EXPECT_EQ(error.urlLoading, c.urlLoading) << c.chromium;
        EXPECT_EQ(error.code, c.code) << c.chromium;
    }
}

TEST_F(Preview, OtherErrorsGiveUpAtOnceAndCancellationsAreIgnored) {
    model.load(kURL, true);
    // A cancelled navigation must leave the banner alone, because the model's own stop() also ends
    // in this error.
    model.navigationFailed(previewNavigationError(-3));
    EXPECT_EQ(model.presentation().banner, std::string("Connecting to ") + kURL + "\u2026");
    // This code is not among the retried ones, so the model gives up with the count still at 0.
    model.navigationFailed(previewNavigationError(-501));
    EXPECT_EQ(model.retryAttempt(), 0);
    EXPECT_TRUE(model.presentation().banner.starts_with("Preview couldn\u2019t connect to "));
}

TEST_F(Preview, ANavigationThatNeverAnswersTimesOutAndIsRetried) {
    // Set before the load so that this navigation is timed by the short limit.
    model.navigationTimeout = 200ms;
    model.load(kURL, true);
    main.advanceBy(199ms);
    EXPECT_EQ(model.retryAttempt(), 0);
    main.advanceBy(1ms);
    // The unanswered navigation is stopped when it times out, and the time-out then counts as the
    // first retry, with the same 420 ms pause as a refusal.
    EXPECT_EQ(surface.calls.back(), "stop");
    EXPECT_EQ(model.retryAttempt(), 1);
    // The abort that stop() causes is reported as cancelled and changes nothing.
    model.navigationFailed(previewNavigationError(-3));
    EXPECT_EQ(model.retryAttempt(), 1);
    main.advanceBy(420ms);
    EXPECT_EQ(surface.navigations(), 2);
    surface.page = kURL;
    model.navigationFinished();
    // Waits well past the 200 ms limit: finishing has to cancel the time-out, or the loaded page
    // would be stopped and requested again.
    main.advanceBy(1s);
    EXPECT_EQ(model.retryAttempt(), 0);
    EXPECT_EQ(surface.navigations(), 2);
}

TEST_F(Preview, ARetryDueWhileHiddenDoesNothingAndKeepsTheBanner) {
    model.load(kURL, true);
    refuse();
    model.setHidden(true);
    // The first retry falls due after 420 ms, while the preview is hidden, so the only navigation
    // is still the one from load.
    main.advanceBy(1s);
    EXPECT_EQ(surface.navigations(), 1);
    EXPECT_TRUE(model.presentation().banner.ends_with("(retrying 1/12)"));
}

TEST_F(Preview, AfterGivingUpAReadyOwnerDoesNotReload) {
    model.load(kURL, false);
    // Runs the wait out so that the failure hits a real navigation and not the waiting phase.
    main.advanceBy(750ms);
    model.navigationFailed(previewNavigationError(-501));
    EXPECT_FALSE(model.isWaitingForServer());
    // The owner's rule: reload the same address only while the preview is waiting.
    EXPECT_FALSE(model.currentURL() == kURL && model.isWaitingForServer());
}

TEST_F(Preview, ARedirectShowsTheFinalAddressAndClearingEmptiesTheLabel) {
    model.load(kURL, true);
    // The label follows the address the surface reports after a redirect, not the one that was
    // asked for.
    surface.page = "http://localhost:4173/home";
    model.navigationFinished();
    EXPECT_EQ(model.presentation().address, "http://localhost:4173/home");
    model.clear();
    EXPECT_EQ(model.presentation().address, "");
    EXPECT_FALSE(model.currentURL());
    EXPECT_EQ(surface.calls.back(), "blank");
    // Loading the blank page can itself report a finished navigation. With no current address, its
    // data: address must not reach the label.
    surface.page = "data:text/html,";
    model.navigationFinished();
    EXPECT_EQ(model.presentation().address, "");
}

// A measurement is page width, page height, view width and view height. The tighter direction
// decides: 1000 / 2000 and 700 / 1400 both give 0.5, and the result is just below that, 0.49. A
// page that fits stays at 1.0, and a very wide one stops at 0.35.
TEST_F(Preview, FitsWidePagesWithinLimits) {
    struct Case {
        Json measurement;
        std::optional<double> zoom;
    };
    // The last five rows are answers that cannot be used: too few items, a zero height, text or a
    // boolean in place of a number, and null. They give no zoom rather than a default one.
    const Case cases[] = {
        {Json::array({2000, 600, 1000, 700}), 0.49},
        {Json::array({1000, 700, 1000, 700}), 1.0},
        {Json::array({10000, 700, 1000, 700}), 0.35},
        {Json::array({800, 1400, 1000, 700}), 0.49},
        {Json::array({2000, 600, 1000}), std::nullopt},
        {Json::array({2000, 600, 1000, 0}), std::nullopt},
        {Json::array({2000, 600, 1000, "700"}), std::nullopt},
        {Json::array({2000, 600, 1000, true}), std::nullopt},
        {Json(), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto zoom = previewFitZoom(c.measurement);
        // ASSERT ends the test on a mismatch, so the expected zoom may be read below once the
        // actual one is known to exist.
        ASSERT_EQ(zoom.has_value(), c.zoom.has_value()) << c.measurement.dump();
        if (zoom) {
            EXPECT_DOUBLE_EQ(*zoom, *c.zoom) << c.measurement.dump();
        }
    }
}

TEST_F(Preview, FitsOnceAfterABurstOfResizesAndMeasuresUnscaled) {
    model.load(kURL, true);
    surface.page = kURL;
    model.navigationFinished();
    ASSERT_EQ(surface.measurements.size(), 1u);
    surface.measurements[0](Json::array({2000, 600, 1000, 700}));
    EXPECT_DOUBLE_EQ(model.zoom(), 0.49);
    // Each resize restarts the delay. The changes come 50 ms apart, so none of the five has led to
    // a measurement when the loop ends.
    for (int i = 0; i < 5; ++i) {
        model.sizeChanged();
        main.advanceBy(50ms);
    }
    EXPECT_EQ(surface.measurements.size(), 1u);
    // This makes 80 ms since the last resize, and the whole burst has caused a single new
    // measurement.
    main.advanceBy(30ms);
    ASSERT_EQ(surface.measurements.size(), 2u);
    // The zoom goes back to 1.0 before measuring; otherwise the page would be measured at the 0.49
    // left from the last fit.
    EXPECT_DOUBLE_EQ(surface.zooms.back(), 1.0);
    // A late answer after the address went is dropped; zoom stays at the unscaled 1.0.
    model.clear();
    surface.measurements[1](Json::array({2000, 600, 1000, 700}));
    EXPECT_DOUBLE_EQ(model.zoom(), 1.0);
}

TEST_F(Preview, SkipsFittingWhenHiddenOrTooSmall) {
    model.load(kURL, true);
    surface.w = 40;
    model.navigationFinished();
    EXPECT_TRUE(surface.measurements.empty());
    // The width is restored so that being hidden is the only reason left to skip the fit.
    surface.w = 1000;
    model.setHidden(true);
    model.navigationFinished();
    EXPECT_TRUE(surface.measurements.empty());
}

TEST_F(Preview, ButtonsFollowTheirCallbacksAndDisposeDropsEverything) {
    std::vector<std::string> opened;
    int stops = 0;
    model.setOnOpenExternal([&](const std::string& url) { opened.push_back(url); });
    // No address is loaded yet, so there is nothing to hand to the callback.
    model.openExternal();
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(model.presentation().stopButtonVisible);
    model.setOnStop([&] { ++stops; });
    model.setOnClose([] {});
    EXPECT_TRUE(model.presentation().stopButtonVisible);
    EXPECT_TRUE(model.presentation().closeButtonVisible);
    // The address can be opened outside while the preview still waits for its server.
    model.load(kURL, false);
    model.openExternal();
    model.stopPressed();
    EXPECT_EQ(opened, std::vector<std::string>{kURL});
    EXPECT_EQ(stops, 1);
    // Dispose has to cancel the 750 ms wait begun above as well as drop the callbacks; the later
    // stop press and five seconds of queue time check both.
    model.dispose();
    EXPECT_TRUE(surface.detached);
    EXPECT_FALSE(model.presentation().stopButtonVisible);
    EXPECT_FALSE(model.presentation().closeButtonVisible);
    EXPECT_EQ(model.presentation().banner, "");
    model.stopPressed();
    main.advanceBy(5s);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(surface.navigations(), 0);
}

TEST_F(Preview, PresentReloadsTheSameAddressOnlyWhenTheServerHasJustComeUp) {
    model.present(kURL, false);
    // Presenting the same address again while the server is not ready leaves the preview waiting.
    model.present(kURL, false);
    EXPECT_TRUE(model.isWaitingForServer());
    model.present(kURL, true);
    EXPECT_FALSE(model.isWaitingForServer());
    EXPECT_EQ(surface.navigations(), 1);
    surface.page = kURL;
    model.navigationFinished();
    // The page is already loaded, so being ready again is no reason to reload it.
    model.present(kURL, true);
    EXPECT_EQ(surface.navigations(), 1);
    model.present("http://localhost:3000/", true);
    EXPECT_EQ(surface.navigations(), 2);
    model.present(std::nullopt, true);
    EXPECT_FALSE(model.currentURL());
    EXPECT_EQ(surface.calls.back(), "blank");
    // With no address shown, a repeated nullopt must not load the blank page a second time.
    const auto calls = surface.calls.size();
    model.present(std::nullopt, true);
    EXPECT_EQ(surface.calls.size(), calls);
}

// A refused address makes no surface call at all, not even a blank page, and leaves the model
// without a current address.
TEST_F(Preview, LoadsOnlyLoopbackPreviewAddresses) {
    for (const char* address :
         {"http://example.invalid/", "file:///etc/passwd", "HTTP://LOCALHOST/"}) {
        model.load(address, true);
        EXPECT_FALSE(model.currentURL()) << address;
    }
    EXPECT_TRUE(surface.calls.empty());
}

} // namespace
