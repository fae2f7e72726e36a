#pragma once
// The web part of the in-app preview: the hardened page, its off-the-record profile and the web
// view. It is built as a module of its own (libVavevivCodeWebViews.so) that the program loads the
// first time a preview is displayed, so the program links no Qt WebEngine: merely linking it
// costs a Qt program tens of megabytes and a slower start. The module draws its pages with Qt
// Quick's software renderer, so the window that holds a preview keeps its ordinary painting.
//
// Only this interface, Qt's own types and std::function cross between program and module.

#include <expected>
#include <functional>
#include <string>

#include <QUrl>
#include <QVariant>

class QWebEngineView;
class QWidget;

namespace vaveviv::app {

class PreviewWeb {
public:
    // What the page reports back; set once, before any navigation.
    struct Events {
        // Whether a main-frame navigation to this address may go ahead.
        std::function<bool(const QUrl&)> accepts;
        // The navigation finished (an HTTP error page counts: it is still the app's page).
        std::function<void()> finished;
        // The navigation failed with the web engine's error code (3 when it was stopped).
        std::function<void(int code)> failed;
    };

    virtual ~PreviewWeb() = default;
    // The view to lay out, a child of the parent given at creation; the same object twice.
    virtual QWebEngineView* view() = 0;
    virtual QWidget* widget() = 0;
    virtual void navigate(const QUrl& url) = 0;
    virtual void stop() = 0;
    virtual void reload() = 0;
    // The one empty page, "<html><body></body></html>" without a base address.
    virtual void loadBlank() = 0;
    virtual QUrl address() const = 0;
    // The shown page's title; empty until a page with a title has loaded.
    virtual QString title() const = 0;
    virtual void setZoom(double zoom) = 0;
    // Runs `script` in the page's application world; `done` gets its result on the main thread,
    // also after this object is gone (the caller guards what it touches).
    virtual void run(const QString& script, std::function<void(const QVariant&)> done) = 0;
    virtual int refusedNavigations() const = 0;
    virtual int cancelledDownloads() const = 0;
};

// The module's one entry point, looked up by this name.
using CreatePreviewWeb = PreviewWeb* (*)(QWidget* parent, PreviewWeb::Events events);
inline constexpr const char* kCreatePreviewWebSymbol = "vaveviv_create_preview_web";
inline constexpr const char* kWebViewsModuleName = "libVavevivCodeWebViews.so";

// Loads the module on first use, from beside the program or from the installed layout's
// lib/vavevivcode (found from the program's own path, never the current folder); the reason in
// one line when it cannot be loaded. Later calls return the first answer.
std::expected<CreatePreviewWeb, std::string> previewWebModule();

} // namespace vaveviv::app
