#pragma once
// The in-app web preview: a toolbar (Reload, a busy sign, the address, Stop App, Open in
// Browser, close), a status banner and a web view showing the workspace's running app. Every
// decision is the core's NativeAppPreviewModel; this class draws it and binds the web view.
//
// Workspace code runs in the page, so the view is hardened: its own off-the-record profile
// without an HTTP cache (two workspaces on one port share no cookies or storage), no web
// channel, no file or remote access from local content, no windows opened by scripts, no
// plug-ins, every permission denied, every download cancelled, and main-frame navigations only
// to the loopback addresses that previewURL() accepts (and the empty page of clear()).

#include <memory>
#include <string>

#include <QWidget>

#include "VavevivCodeCore/project_run/NativeAppPreviewModel.hpp"

class QLabel;
class QProgressBar;
class QWebEngineProfile;
class QWebEngineView;

namespace vaveviv::app {

class JourneyButton;
class PreviewPage;

class NativeAppPreviewView : public QWidget {
    Q_OBJECT
public:
    // A preview with a model of its own (the workspace window's centre preview).
    explicit NativeAppPreviewView(core::MainQueue& main, QWidget* parent = nullptr);
    // A preview drawing a model that someone else owns (the run console's).
    explicit NativeAppPreviewView(core::NativeAppPreviewModel& model, QWidget* parent = nullptr);
    ~NativeAppPreviewView() override;

    // load(url:ready:), clear(), reload(), dispose(), currentURL, isWaitingForServer and the
    // three callbacks are the model's.
    core::NativeAppPreviewModel& model() { return *model_; }

    void setVisible(bool visible) override;

    // For tests and the owner's layout.
    QWebEngineView* webView() const { return webView_; }
    QLabel* addressLabel() const { return address_; }
    QLabel* banner() const { return banner_; }
    QProgressBar* spinner() const { return spinner_; }
    JourneyButton* stopButton() const { return stopButton_; }
    JourneyButton* closeButton() const { return closeButton_; }
    JourneyButton* reloadButton() const { return reloadButton_; }
    JourneyButton* breakoutButton() const { return breakoutButton_; }
    // How many main-frame navigations were refused and downloads cancelled.
    int refusedNavigations() const;
    int cancelledDownloads() const { return cancelledDownloads_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    NativeAppPreviewView(std::unique_ptr<core::NativeAppPreviewModel> owned,
                         core::NativeAppPreviewModel* model, QWidget* parent);
    void build();
    void redraw();

    class Surface;
    friend class Surface;

    std::unique_ptr<core::NativeAppPreviewModel> owned_;
    core::NativeAppPreviewModel* model_;
    QWebEngineProfile* profile_ = nullptr;
    PreviewPage* page_ = nullptr;
    QWebEngineView* webView_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* address_ = nullptr;
    QLabel* banner_ = nullptr;
    JourneyButton* reloadButton_ = nullptr;
    JourneyButton* stopButton_ = nullptr;
    JourneyButton* breakoutButton_ = nullptr;
    JourneyButton* closeButton_ = nullptr;
    std::unique_ptr<Surface> surface_;
    bool surfaceDetached_ = false;
    int cancelledDownloads_ = 0;
};

} // namespace vaveviv::app
