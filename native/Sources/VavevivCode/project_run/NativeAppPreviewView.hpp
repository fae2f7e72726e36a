#pragma once
// The in-app web preview: a toolbar (Reload, a busy sign, the address, Stop App, Open in
// Browser, close), a status banner and a web view showing the workspace's running app. Every
// decision is the core's NativeAppPreviewModel; this class draws it and binds the web view.
//
// The web view itself (hardened: see PreviewWebModule.cpp) comes from the web preview module,
// loaded and created the first time the preview is displayed or navigated, so a window that
// never previews starts no web engine and keeps the ordinary raster painting. Where the module
// cannot be loaded, the page area says so in one line. Main-frame navigations go only to the
// loopback addresses that previewURL() accepts (and the empty page of clear()).

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "VavevivCodeCore/project_run/NativeAppPreviewModel.hpp"

class QLabel;
class QProgressBar;
class QVBoxLayout;
class QWebEngineView;

namespace vaveviv::app {

class JourneyButton;
class PreviewWeb;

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

    // For tests and the owner's layout; null until the preview was first displayed.
    QWebEngineView* webView() const;
    // The shown page's title; empty before the web view exists or a titled page has loaded.
    QString pageTitle() const;
    // The one line shown instead of the page when the web preview module cannot be loaded.
    QLabel* unavailableLabel() const { return unavailable_; }
    QLabel* addressLabel() const { return address_; }
    QLabel* banner() const { return banner_; }
    QProgressBar* spinner() const { return spinner_; }
    JourneyButton* stopButton() const { return stopButton_; }
    JourneyButton* closeButton() const { return closeButton_; }
    JourneyButton* reloadButton() const { return reloadButton_; }
    JourneyButton* breakoutButton() const { return breakoutButton_; }
    // How many main-frame navigations were refused and downloads cancelled.
    int refusedNavigations() const;
    int cancelledDownloads() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    NativeAppPreviewView(std::unique_ptr<core::NativeAppPreviewModel> owned,
                         core::NativeAppPreviewModel* model, QWidget* parent);
    void build();
    void redraw();
    // Creates the web view on first use; false when the module cannot give one.
    bool ensureWeb();
    // Lets the web view go (its page's renderer process ends with it).
    void releaseWeb();
    // The web view, or the line in its place.
    QWidget* pageArea() const;

    class Surface;
    friend class Surface;

    std::unique_ptr<core::NativeAppPreviewModel> owned_;
    core::NativeAppPreviewModel* model_;
    std::unique_ptr<PreviewWeb> web_;
    // Views let go but not yet deleted: they go on the next turn of the event loop, or with
    // this view, whichever comes first, so none outlives the application's web engine.
    std::vector<std::unique_ptr<PreviewWeb>> leavingWebs_;
    int webGeneration_ = 0;
    bool webUnavailable_ = false;
    QVBoxLayout* stack_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QLabel* address_ = nullptr;
    QLabel* banner_ = nullptr;
    JourneyButton* reloadButton_ = nullptr;
    JourneyButton* stopButton_ = nullptr;
    JourneyButton* breakoutButton_ = nullptr;
    JourneyButton* closeButton_ = nullptr;
    std::unique_ptr<Surface> surface_;
    bool surfaceDetached_ = false;
};

} // namespace vaveviv::app
