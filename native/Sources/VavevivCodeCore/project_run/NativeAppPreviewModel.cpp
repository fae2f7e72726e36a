/*
 * Drives one web page through loading, waiting, retrying and fitting, and keeps the label, banner
 * and buttons a widget draws. An address enters through load() or present(), goes to the surface
 * in navigate(), and comes back as a finished or failed report that either fits the page or
 * schedules another try. Three timers (retry, time-out, fit) share the queue; each holds its id
 * only while it is pending. Delayed work checks the alive_ token first, and onChange follows
 * changes of the presentation.
 */
#include "VavevivCodeCore/project_run/NativeAppPreviewModel.hpp"

#include <algorithm>
#include <array>

#include "VavevivCodeCore/project_run/PreviewAddress.hpp"

namespace vaveviv::core {

namespace {

constexpr double kFitMargin = 0.98;
constexpr double kMinimumZoom = 0.35;
constexpr double kMaximumZoom = 1.0;
// The pause grows with the attempt: the first waits 300 + 120 = 420 ms, the fifth 900 ms, and from
// the sixth on (1020 ms) the cap of 1000 ms holds.
constexpr int kRetryBaseMilliseconds = 300;
constexpr int kRetryStepMilliseconds = 120;
constexpr int kRetryLongestMilliseconds = 1000;

// URL-loading codes.
constexpr int kCancelled = -999;
constexpr int kTimedOut = -1001;
constexpr int kCannotFindHost = -1003;
constexpr int kCannotConnect = -1004;
constexpr int kConnectionLost = -1005;
constexpr int kNotConnected = -1009;

// A code counts only within the URL-loading domain; the same number from elsewhere is not retried.
bool retryable(PreviewNavigationError error) {
    if (!error.urlLoading) return false;
    constexpr std::array kCodes = {kCannotConnect, kConnectionLost, kTimedOut, kCannotFindHost,
                                   kNotConnected};
    return std::ranges::find(kCodes, error.code) != kCodes.end();
}

bool hasWebScheme(std::string_view address) {
    return address.starts_with("http://") || address.starts_with("https://");
}

} // namespace

PreviewNavigationError previewNavigationError(int chromiumCode) {
    // Both -102 and 102 reach the same case.
    const int code = chromiumCode < 0 ? -chromiumCode : chromiumCode;
    switch (code) {
    case 3: return {true, kCancelled};
    case 102:
    case 104:
    case 109: return {true, kCannotConnect};
    case 100:
    case 101:
    case 324: return {true, kConnectionLost};
    case 7:
    case 118: return {true, kTimedOut};
    case 105: return {true, kCannotFindHost};
    case 106: return {true, kNotConnected};
    // The code keeps its sign here, and the false flag makes retryable() refuse it.
    default: return {false, chromiumCode};
    }
}

std::optional<double> previewFitZoom(const Json& measurement) {
    if (!measurement.is_array() || measurement.size() != 4) return std::nullopt;
    std::array<double, 4> values{};
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto value = jsonNumber(&measurement[i]);
        // Written as a negated comparison so that NaN is refused as well; it also keeps the
        // divisions below away from zero.
        if (!value || !(*value > 0)) return std::nullopt;
        values[i] = *value;
    }
    const auto [contentWidth, contentHeight, innerWidth, innerHeight] = values;
    // A page that already fits stays at full size; without this return the margin would shrink it
    // to 0.98.
    if (innerWidth >= contentWidth && innerHeight >= contentHeight) return 1.0;
    // The tighter side decides: content of 1250 x 600 in a view of 1000 x 800 gives min(0.8, 1.33)
    // * 0.98 = 0.784. Content 4000 wide would give 0.245 and is held at 0.35, so it still has to
    // scroll.
    const double fit =
        std::min(innerWidth / contentWidth, innerHeight / contentHeight) * kFitMargin;
    return std::clamp(fit, kMinimumZoom, kMaximumZoom);
}

NativeAppPreviewModel::NativeAppPreviewModel(MainQueue* main) : main_(main) {}

NativeAppPreviewModel::~NativeAppPreviewModel() {
    // The queued lambdas hold a plain this pointer, so they are taken back before the members go.
    cancelRetry();
    cancelFit();
    cancelTimeout();
}

void NativeAppPreviewModel::attach(PreviewWebSurface* surface) { surface_ = surface; }

void NativeAppPreviewModel::changed() {
    if (onChange) onChange();
}

// The id is dropped even without a queue, so a set id means that work is pending.
void NativeAppPreviewModel::cancelRetry() {
    if (retryWork_ && main_) main_->cancel(*retryWork_);
    retryWork_.reset();
}

void NativeAppPreviewModel::cancelFit() {
    if (fitWork_ && main_) main_->cancel(*fitWork_);
    fitWork_.reset();
}

void NativeAppPreviewModel::cancelTimeout() {
    if (timeoutWork_ && main_) main_->cancel(*timeoutWork_);
    timeoutWork_.reset();
}

void NativeAppPreviewModel::setLoadingBanner(std::optional<std::string> text, bool spinning) {
    presentation_.banner = text.value_or(std::string());
    presentation_.spinning = spinning;
    changed();
}

void NativeAppPreviewModel::load(const std::string& url, bool ready) {
    // Workspace code runs in the page: it shows only the project's own loopback address.
    if (!previewURL(url)) return;
    // Both timers belong to the former address and would otherwise act on the new one.
    cancelRetry();
    cancelTimeout();
    currentURL_ = url;
    presentation_.address = url;
    retryAttempt_ = 0;
    if (ready) {
        isWaitingForServer_ = false;
        beginNavigation(url);
        return;
    }
    // The flag stays set when the delayed navigation below starts, and falls only on success, on
    // giving up or on a reset. Until then present() with ready true can still load the same
    // address at once.
    isWaitingForServer_ = true;
    setLoadingBanner("Waiting for server at " + url + "\u2026", true);
    if (main_ == nullptr) return;
    std::weak_ptr<bool> alive = alive_;
    retryWork_ = main_->postAt(main_->now() + kServerWait, [this, alive, url] {
        // The token is tested before any member is touched, since this may be gone by now.
        if (!alive.lock()) return;
        retryWork_.reset();
        if (currentURL_ == url && isWaitingForServer_) beginNavigation(url);
    });
}

void NativeAppPreviewModel::beginNavigation(const std::string& url) {
    setLoadingBanner("Connecting to " + url + "\u2026", true);
    navigate(url);
}

// QtWebEngine has no per-request time-out, so each navigation carries its own: when it
// passes, the load is stopped (the abort that causes is the ignored -999) and counts as timed
// out, which is retried like a refused connection.
void NativeAppPreviewModel::navigate(const std::string& url) {
    // The previous navigation's time-out would otherwise stop the new one.
    cancelTimeout();
    if (surface_ == nullptr) return;
    surface_->navigate(url);
    if (main_ == nullptr) return;
    std::weak_ptr<bool> alive = alive_;
    timeoutWork_ = main_->postAt(main_->now() + navigationTimeout, [this, alive] {
        if (!alive.lock()) return;
        timeoutWork_.reset();
        if (surface_ != nullptr) surface_->stop();
        handleNavigationFailure({true, kTimedOut});
    });
}

void NativeAppPreviewModel::navigationFinished() {
    if (surface_ == nullptr) return;
    cancelRetry();
    cancelTimeout();
    retryAttempt_ = 0;
    isWaitingForServer_ = false;
    // A redirect shows where it led; the blank page of clear() leaves the label alone.
    const std::string address = surface_->address();
    // The blank page has no web scheme, so it fails this test.
    if (hasWebScheme(address)) presentation_.address = address;
    setLoadingBanner(std::nullopt, false);
    // Runs after clear()'s blank page too, but returns at once there because no address is set.
    fitPageToViewport();
}

void NativeAppPreviewModel::navigationFailed(PreviewNavigationError error) {
    if (surface_ == nullptr) return;
    handleNavigationFailure(error);
}

void NativeAppPreviewModel::handleNavigationFailure(PreviewNavigationError error) {
    // Returns before cancelTimeout(): a superseded load may report its abort when the newer
    // navigation's time-out is already running, and that one must stay.
    if (error.urlLoading && error.code == kCancelled) return;
    if (!currentURL_) return;
    cancelTimeout();
    // A copy, because setLoadingBanner() calls onChange, whose owner may change the address.
    const std::string url = *currentURL_;
    // Twelve retries are allowed, so the thirteenth retryable failure in a row falls through to
    // the final text.
    if (retryable(error) && retryAttempt_ < kMaxRetries) {
        const int attempt = ++retryAttempt_;
        setLoadingBanner("Waiting for " + url + "\u2026 (retrying " + std::to_string(attempt) +
                             "/" + std::to_string(kMaxRetries) + ")",
                         true);
        cancelRetry();
        if (main_ == nullptr) return;
        const auto delay = std::chrono::milliseconds(std::min(
            kRetryBaseMilliseconds + kRetryStepMilliseconds * attempt, kRetryLongestMilliseconds));
        std::weak_ptr<bool> alive = alive_;
        retryWork_ = main_->postAt(main_->now() + delay, [this, alive, url] {
            if (!alive.lock()) return;
            retryWork_.reset();
            // Calls navigate() and not beginNavigation(), so the banner keeps its retry count.
            if (currentURL_ == url && !hidden_) navigate(url);
        });
        return;
    }
    isWaitingForServer_ = false;
    setLoadingBanner("Preview couldn\u2019t connect to " + url +
                         ". Choose Reload once the server is listening.",
                     false);
}

void NativeAppPreviewModel::reload() {
    cancelRetry();
    retryAttempt_ = 0;
    isWaitingForServer_ = false;
    // The wanted address is loaded afresh, because after a failure the page may hold something
    // else.
    if (currentURL_) {
        beginNavigation(*currentURL_);
    } else if (surface_ != nullptr) {
        surface_->reload();
    }
}

void NativeAppPreviewModel::clear() {
    cancelRetry();
    cancelTimeout();
    retryAttempt_ = 0;
    isWaitingForServer_ = false;
    // Emptied before the surface is stopped, so a failure that stop() causes finds no address and
    // starts no retry. A pending fit also ends quietly for the same reason.
    currentURL_.reset();
    presentation_.address.clear();
    presentation_.banner.clear();
    presentation_.spinning = false;
    if (surface_ != nullptr) {
        surface_->stop();
        surface_->loadBlank();
    }
    changed();
}

void NativeAppPreviewModel::present(const std::optional<std::string>& url, bool ready) {
    if (!url) {
        // clear() reloads an empty page, so a preview that is already empty is left alone.
        if (currentURL_ || isWaitingForServer_) clear();
        return;
    }
    // Repeated calls with an unchanged state do not reload the page: once it has loaded, the same
    // address with ready true does nothing.
    if (currentURL_ != url || (ready && isWaitingForServer_)) load(*url, ready);
}

void NativeAppPreviewModel::dispose() {
    cancelFit();
    cancelRetry();
    cancelTimeout();
    retryAttempt_ = 0;
    isWaitingForServer_ = false;
    presentation_.spinning = false;
    if (surface_ != nullptr) {
        surface_->stop();
        surface_->detach();
        // With no surface, late navigation reports return at once.
        surface_ = nullptr;
    }
    onOpenExternal_ = nullptr;
    onStop_ = nullptr;
    onClose_ = nullptr;
    presentation_.stopButtonVisible = false;
    presentation_.closeButtonVisible = false;
    currentURL_.reset();
    presentation_.address.clear();
    presentation_.banner.clear();
    // onChange is kept through disposal, so the widget hears of the emptied presentation.
    changed();
}

void NativeAppPreviewModel::setHidden(bool hidden) {
    if (hidden_ == hidden) return;
    hidden_ = hidden;
    changed();
}

void NativeAppPreviewModel::setOnOpenExternal(std::function<void(const std::string&)> callback) {
    onOpenExternal_ = std::move(callback);
}

void NativeAppPreviewModel::setOnStop(std::function<void()> callback) {
    onStop_ = std::move(callback);
    // An empty callback hides the button again.
    presentation_.stopButtonVisible = static_cast<bool>(onStop_);
    changed();
}

void NativeAppPreviewModel::setOnClose(std::function<void()> callback) {
    onClose_ = std::move(callback);
    presentation_.closeButtonVisible = static_cast<bool>(onClose_);
    changed();
}

void NativeAppPreviewModel::openExternal() {
    if (onOpenExternal_ && currentURL_) onOpenExternal_(*currentURL_);
}

// The callbacks run from copies: what they do may dispose this preview, which lets go of
// them while they run.
void NativeAppPreviewModel::stopPressed() {
    if (auto stop = onStop_) stop();
}

void NativeAppPreviewModel::closePressed() {
    if (auto close = onClose_) close();
}

void NativeAppPreviewModel::sizeChanged() {
    if (!currentURL_ || hidden_ || main_ == nullptr) return;
    // Every further size change puts the fit off by another 80 ms, so a drag of the window edge
    // ends in one measurement.
    cancelFit();
    std::weak_ptr<bool> alive = alive_;
    fitWork_ = main_->postAt(main_->now() + kFitDelay, [this, alive] {
        if (!alive.lock()) return;
        fitWork_.reset();
        fitPageToViewport();
    });
}

void NativeAppPreviewModel::fitPageToViewport() {
    if (!currentURL_ || hidden_ || surface_ == nullptr) return;
    // A view this small is probably collapsed or not laid out yet, and its size would give a
    // useless zoom.
    if (surface_->width() <= kMinimumFitSide || surface_->height() <= kMinimumFitSide) return;
    // Measured unscaled.
    zoom_ = 1.0;
    surface_->setZoom(zoom_);
    const std::uint64_t measurement = ++measurement_;
    std::weak_ptr<bool> alive = alive_;
    surface_->measure([this, alive, measurement](const Json& result) {
        // The answer comes later, so the address and the surface may have gone in the meantime.
        if (!alive.lock() || measurement != measurement_ || !currentURL_ || surface_ == nullptr)
            return;
        const auto zoom = previewFitZoom(result);
        // An unusable measurement leaves the page at the 1.0 set above.
        if (!zoom) return;
        zoom_ = *zoom;
        surface_->setZoom(zoom_);
    });
}

} // namespace vaveviv::core
