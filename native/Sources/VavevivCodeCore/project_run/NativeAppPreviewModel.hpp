#pragma once
// What the in-app web preview decides, apart from drawing: which address it is meant to show,
// waiting for a dev server that is still starting, retrying refused connections with a growing
// pause, giving up with a clear text, reloading, clearing, and zooming a wide page out to fit.
// It knows nothing of projects: its owner says which address to show and whether the server
// is ready. The page itself is a PreviewWebSurface (the program binds a web engine view; tests
// bind a fake), and its delayed steps run on the main queue, so virtual time steps through
// them. Everything runs on the main queue.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"

namespace vaveviv::core {

// A navigation failure as URL loading words it: `urlLoading` for errors of the URL-loading
// domain, whose codes are negative (-999 cancelled, -1001 timed out, -1003 host not found,
// -1004 cannot connect, -1005 connection lost, -1009 offline).
struct PreviewNavigationError {
    bool urlLoading = false;
    int code = 0;
};

// Chromium's network error (its sign does not matter) in URL-loading terms: 3 (aborted) is the
// ignored -999; 102, 104 and 109 are -1004; 100, 101 and 324 are -1005; 7 and 118 are -1001;
// 105 is -1003; 106 is -1009. Anything else stays outside the URL-loading domain and so gives
// up at once.
PreviewNavigationError previewNavigationError(int chromiumCode);

// The page zoom that fits [content width, content height, inner width, inner height] into the
// viewport, or nothing when the measurement is not exactly four numbers greater than 0.
std::optional<double> previewFitZoom(const Json& measurement);

// The page, as the preview drives it.
class PreviewWebSurface {
public:
    virtual ~PreviewWebSurface() = default;
    // Loads `url` without locally cached data. Exactly one finished or failed report follows
    // unless a newer navigation, stop() or loadBlank() supersedes it (then a -999 failure may).
    virtual void navigate(const std::string& url) = 0;
    virtual void stop() = 0;
    // Reloads whatever the page holds.
    virtual void reload() = 0;
    // Loads the empty document "<html><body></body></html>" without a base address.
    virtual void loadBlank() = 0;
    // The page's current address, empty when it has none.
    virtual std::string address() const = 0;
    virtual void setZoom(double zoom) = 0;
    virtual double width() const = 0;
    virtual double height() const = 0;
    // Runs the fit measurement in the page; `done` gets its result (null when it failed) on
    // the main queue, or is never called once the surface is gone.
    virtual void measure(std::function<void(const Json&)> done) = 0;
    // Forgets the navigation reports for good.
    virtual void detach() = 0;
};

class NativeAppPreviewModel {
public:
    static constexpr int kMaxRetries = 12;
    static constexpr std::chrono::milliseconds kServerWait{750};
    static constexpr std::chrono::milliseconds kFitDelay{80};
    static constexpr double kMinimumFitSide = 40;
    static constexpr std::chrono::seconds kNavigationTimeout{10};

    // What the widget draws.
    struct Presentation {
        std::string address; // the address label and its tooltip
        std::string banner; // hidden when empty
        bool spinning = false;
        bool stopButtonVisible = false; // exactly when onStop is set
        bool closeButtonVisible = false; // exactly when onClose is set
    };

    // A queue of nullptr schedules nothing (a preview that only records calls).
    explicit NativeAppPreviewModel(MainQueue* main = nullptr);
    ~NativeAppPreviewModel();
    NativeAppPreviewModel(const NativeAppPreviewModel&) = delete;
    NativeAppPreviewModel& operator=(const NativeAppPreviewModel&) = delete;

    // The widget binds its page; nullptr detaches it.
    void attach(PreviewWebSurface* surface);

    // Owners. load() takes only addresses that previewURL() accepts.
    void load(const std::string& url, bool ready);
    void clear();
    // The owners' rule when their run state changes: a new address is loaded with the run's
    // readiness; the same address again only when the server has just become ready and the
    // preview still waits for it; no address clears the preview.
    void present(const std::optional<std::string>& url, bool ready);
    void reload();
    void dispose();
    // The preview's own hidden flag (not its ancestors'): retries and fits wait while hidden.
    void setHidden(bool hidden);
    bool hidden() const { return hidden_; }
    const std::optional<std::string>& currentURL() const { return currentURL_; }
    bool isWaitingForServer() const { return isWaitingForServer_; }
    int retryAttempt() const { return retryAttempt_; }
    double zoom() const { return zoom_; }
    const Presentation& presentation() const { return presentation_; }

    // Callbacks; setting one of the first three shows its button.
    void setOnOpenExternal(std::function<void(const std::string&)> callback);
    void setOnStop(std::function<void()> callback);
    void setOnClose(std::function<void()> callback);
    // The presentation changed.
    std::function<void()> onChange;

    // Buttons.
    void openExternal();
    void stopPressed();
    void closePressed();

    // The surface's reports.
    void navigationFinished();
    void navigationFailed(PreviewNavigationError error);
    void sizeChanged();

    // A test may shorten the time-out of one navigation.
    std::chrono::milliseconds navigationTimeout = kNavigationTimeout;

private:
    void setLoadingBanner(std::optional<std::string> text, bool spinning);
    void beginNavigation(const std::string& url);
    void navigate(const std::string& url);
    void handleNavigationFailure(PreviewNavigationError error);
    void fitPageToViewport();
    void cancelRetry();
    void cancelFit();
    void cancelTimeout();
    void changed();

    MainQueue* main_;
    PreviewWebSurface* surface_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<std::string> currentURL_;
    bool isWaitingForServer_ = false;
    int retryAttempt_ = 0;
    bool hidden_ = false;
    double zoom_ = 1.0;
    std::optional<MainQueue::TimerId> retryWork_;
    std::optional<MainQueue::TimerId> fitWork_;
    std::optional<MainQueue::TimerId> timeoutWork_;
    // Each measurement carries a number, so a late result of an older one is dropped.
    std::uint64_t measurement_ = 0;
    std::function<void(const std::string&)> onOpenExternal_;
    std::function<void()> onStop_;
    std::function<void()> onClose_;
    Presentation presentation_;
};

} // namespace vaveviv::core
