// The web preview module: the only code of the program that links Qt WebEngine. The program
// loads it the first time a preview is displayed (see PreviewWeb.hpp).
//
// Workspace code runs in the page, so it is hardened: its own off-the-record profile without an
// HTTP cache (two workspaces on one port share no cookies or storage), no web channel, no file
// or remote access from local content, no windows opened by scripts, no plug-ins, every
// permission denied, every download cancelled, and main-frame navigations only where the
// program's check accepts them (and to the empty page of loadBlank()).
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFileSystemAccessRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineRegisterProtocolHandlerRequest>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include "VavevivCode/project_run/PreviewWeb.hpp"

namespace vaveviv::app {
namespace {

// The web view draws its page through Qt Quick. With Qt Quick's default renderer that is an
// OpenGL texture, and a window that has once held such a view is composited through OpenGL
// from then on, the view gone or not: without a GPU every caret blink then redraws the whole
// window in software OpenGL (about 4 s of CPU over 30 s idle after one preview, against 0.05 s
// before it). Drawn by Qt Quick's software renderer, the page is an image like any widget's, the
// window keeps its ordinary painting, and the web engine composites its frames in software too.
// Set before the first view, so before Qt Quick makes its first window.
void drawPagesInSoftware() {
    static const bool once = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    (void)once;
}

// The web engine's code for a navigation that was stopped.
constexpr int kStoppedCode = 3;

// Every main-frame navigation is checked here, so neither a link, a script nor a redirect
// leads the view to another site or to a file.
class PreviewPage final : public QWebEnginePage {
public:
    PreviewPage(QWebEngineProfile* profile, std::function<bool(const QUrl&)> accepts)
        : QWebEnginePage(profile), accepts_(std::move(accepts)) {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                    setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
        connect(this, &QWebEnginePage::fullScreenRequested, this,
                [](QWebEngineFullScreenRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::fileSystemAccessRequested, this,
                [](QWebEngineFileSystemAccessRequest request) { request.reject(); });
        connect(this, &QWebEnginePage::registerProtocolHandlerRequested, this,
                [](QWebEngineRegisterProtocolHandlerRequest request) { request.reject(); });
    }

    // Set for the one empty page that loadBlank() loads.
    bool blankAllowed = false;
    int refused = 0;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        (void)type;
        if (!isMainFrame) return true;
        if (accepts_ && accepts_(url)) return true;
        if (blankAllowed &&
            (url.scheme() == QLatin1String("data") || url.scheme() == QLatin1String("about"))) {
            blankAllowed = false;
            return true;
        }
        ++refused;
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

private:
    std::function<bool(const QUrl&)> accepts_;
};

class PreviewWebView final : public PreviewWeb {
public:
    PreviewWebView(QWidget* parent, Events events) : events_(std::move(events)) {
        // Off the record (no storage name) and without an HTTP cache: each preview keeps its
        // cookies and storage to itself, and a reload always reaches the dev server.
        profile_ = new QWebEngineProfile;
        profile_->setHttpCacheType(QWebEngineProfile::NoCache);
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        QObject::connect(profile_, &QWebEngineProfile::downloadRequested, profile_,
                         [this](QWebEngineDownloadRequest* download) {
                             download->cancel();
                             ++cancelledDownloads_;
                         });
        page_ = new PreviewPage(profile_, events_.accepts);
        QWebEngineSettings* settings = page_->settings();
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        QObject::connect(page_, &QWebEnginePage::loadingChanged, page_,
                         [this](const QWebEngineLoadingInfo& info) { loadingChanged(info); });
        view_ = new QWebEngineView(parent);
        view_->setPage(page_);
    }

    ~PreviewWebView() override {
        // A page must go before its profile.
        delete view_;
        delete page_;
        delete profile_;
    }

    QWebEngineView* view() override { return view_; }
    QWidget* widget() override { return view_; }
    void navigate(const QUrl& url) override { page_->load(url); }
    void stop() override { page_->triggerAction(QWebEnginePage::Stop); }
    void reload() override { page_->triggerAction(QWebEnginePage::ReloadAndBypassCache); }
    void loadBlank() override {
        page_->blankAllowed = true;
        page_->setHtml(QStringLiteral("<html><body></body></html>"), QUrl());
    }
    QUrl address() const override { return page_->url(); }
    QString title() const override { return page_->title(); }
    void setZoom(double zoom) override { page_->setZoomFactor(zoom); }
    void run(const QString& script, std::function<void(const QVariant&)> done) override {
        page_->runJavaScript(script, QWebEngineScript::ApplicationWorld, std::move(done));
    }
    int refusedNavigations() const override { return page_->refused; }
    int cancelledDownloads() const override { return cancelledDownloads_; }

private:
    void loadingChanged(const QWebEngineLoadingInfo& info) {
        switch (info.status()) {
        case QWebEngineLoadingInfo::LoadSucceededStatus:
            if (events_.finished) events_.finished();
            break;
        case QWebEngineLoadingInfo::LoadStoppedStatus:
            if (events_.failed) events_.failed(kStoppedCode);
            break;
        case QWebEngineLoadingInfo::LoadFailedStatus:
            // A page that answered with an error status is still the app's page: shown.
            if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
                if (events_.finished) events_.finished();
            } else if (events_.failed) {
                events_.failed(info.errorCode());
            }
            break;
        default: break;
        }
    }

    Events events_;
    QWebEngineProfile* profile_ = nullptr;
    PreviewPage* page_ = nullptr;
    QWebEngineView* view_ = nullptr;
    int cancelledDownloads_ = 0;
};

} // namespace
} // namespace vaveviv::app

extern "C" __attribute__((visibility("default"))) vaveviv::app::PreviewWeb* vaveviv_create_preview_web(
    QWidget* parent, vaveviv::app::PreviewWeb::Events events) {
    vaveviv::app::drawPagesInSoftware();
    return new vaveviv::app::PreviewWebView(parent, std::move(events));
}
