#include "VavevivCode/project_run/NativeAppPreviewView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QTextDocument>
#include <QVBoxLayout>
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

#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCodeCore/project_run/PreviewAddress.hpp"

namespace vaveviv::app {

namespace {

constexpr int kSpacing = 6;
constexpr int kLabelPixels = 11;
constexpr int kMinimumPageHeight = 240;
constexpr int kSpinnerWidth = 48;
constexpr int kSpinnerHeight = 10;

// The four numbers of the fit: content width and height, inner width and height.
constexpr const char* kMeasureScript =
    "(() => { const d = document.documentElement, b = document.body;"
    " const w = e => (e ? e.scrollWidth : 0), h = e => (e ? e.scrollHeight : 0);"
    " return [Math.max(w(d), w(b)), Math.max(h(d), h(b)),"
    " window.innerWidth || 0, window.innerHeight || 0]; })()";

core::Json measurementJson(const QVariant& value) {
    if (value.typeId() != QMetaType::QVariantList) return nullptr;
    core::Json numbers = core::Json::array();
    for (const QVariant& entry : value.toList()) {
        switch (entry.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong: numbers.push_back(entry.toDouble()); break;
        default: numbers.push_back(nullptr); break;
        }
    }
    return numbers;
}

QLabel* smallLabel() {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(kLabelPixels);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// Every main-frame navigation is checked here, so neither a link, a script nor a redirect
// leads the view to another site or to a file.
class PreviewPage final : public QWebEnginePage {
public:
    PreviewPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {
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

    // Set for the one empty page that clear() loads.
    bool blankAllowed = false;
    int refused = 0;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        (void)type;
        if (!isMainFrame) return true;
        if (core::previewURL(url.toString(QUrl::FullyEncoded).toStdString())) return true;
        if (blankAllowed &&
            (url.scheme() == QLatin1String("data") || url.scheme() == QLatin1String("about"))) {
            blankAllowed = false;
            return true;
        }
        ++refused;
        return false;
    }
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

class NativeAppPreviewView::Surface final : public core::PreviewWebSurface {
public:
    explicit Surface(NativeAppPreviewView& view) : view_(view) {}

    void navigate(const std::string& url) override {
        view_.page_->load(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    }
    void stop() override { view_.page_->triggerAction(QWebEnginePage::Stop); }
    void reload() override { view_.page_->triggerAction(QWebEnginePage::ReloadAndBypassCache); }
    void loadBlank() override {
        view_.page_->blankAllowed = true;
        view_.page_->setHtml(QStringLiteral("<html><body></body></html>"), QUrl());
    }
    std::string address() const override {
        return view_.page_->url().toString(QUrl::FullyEncoded).toStdString();
    }
    void setZoom(double zoom) override { view_.page_->setZoomFactor(zoom); }
    double width() const override { return view_.webView_->width(); }
    double height() const override { return view_.webView_->height(); }
    void measure(std::function<void(const core::Json&)> done) override {
        QPointer<NativeAppPreviewView> guard(&view_);
        view_.page_->runJavaScript(QString::fromLatin1(kMeasureScript),
                                   QWebEngineScript::ApplicationWorld,
                                   [guard, done = std::move(done)](const QVariant& result) {
                                       if (guard && !guard->surfaceDetached_)
                                           done(measurementJson(result));
                                   });
    }
    void detach() override { view_.surfaceDetached_ = true; }

private:
    NativeAppPreviewView& view_;
};

NativeAppPreviewView::NativeAppPreviewView(core::MainQueue& main, QWidget* parent)
    : NativeAppPreviewView(std::make_unique<core::NativeAppPreviewModel>(&main), nullptr, parent) {}

NativeAppPreviewView::NativeAppPreviewView(core::NativeAppPreviewModel& model, QWidget* parent)
    : NativeAppPreviewView(nullptr, &model, parent) {}

NativeAppPreviewView::NativeAppPreviewView(std::unique_ptr<core::NativeAppPreviewModel> owned,
                                           core::NativeAppPreviewModel* model, QWidget* parent)
    : QWidget(parent), owned_(std::move(owned)), model_(owned_ ? owned_.get() : model) {
    build();
    surface_ = std::make_unique<Surface>(*this);
    model_->attach(surface_.get());
    QPointer<NativeAppPreviewView> guard(this);
    model_->onChange = [guard] {
        if (guard) guard->redraw();
    };
    redraw();
}

NativeAppPreviewView::~NativeAppPreviewView() {
    model_->onChange = nullptr;
    model_->attach(nullptr);
    // A page must go before its profile.
    delete webView_;
    delete page_;
}

void NativeAppPreviewView::build() {
    // Off the record (no storage name) and without an HTTP cache: each preview keeps its
    // cookies and storage to itself, and a reload always reaches the dev server.
    profile_ = new QWebEngineProfile(this);
    profile_->setHttpCacheType(QWebEngineProfile::NoCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    connect(profile_, &QWebEngineProfile::downloadRequested, this,
            [this](QWebEngineDownloadRequest* download) {
                download->cancel();
                ++cancelledDownloads_;
            });
    page_ = new PreviewPage(profile_, this);
    QWebEngineSettings* settings = page_->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    connect(page_, &QWebEnginePage::loadingChanged, this,
            [this](const QWebEngineLoadingInfo& info) {
                if (surfaceDetached_) return;
                switch (info.status()) {
                case QWebEngineLoadingInfo::LoadSucceededStatus:
                    model_->navigationFinished();
                    break;
                case QWebEngineLoadingInfo::LoadStoppedStatus:
                    model_->navigationFailed(core::previewNavigationError(3));
                    break;
                case QWebEngineLoadingInfo::LoadFailedStatus:
                    // A page that answered with an error status is still the app's page: shown.
                    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
                        model_->navigationFinished();
                    } else {
                        model_->navigationFailed(core::previewNavigationError(info.errorCode()));
                    }
                    break;
                default: break;
                }
            });

    webView_ = new QWebEngineView;
    webView_->setPage(page_);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setVerticalStretch(1);
    webView_->setSizePolicy(policy);
    webView_->setMinimumHeight(kMinimumPageHeight);

    spinner_ = new QProgressBar;
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(kSpinnerWidth, kSpinnerHeight);
    spinner_->hide();
    address_ = smallLabel();
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    banner_ = smallLabel();
    banner_->setWordWrap(true);
    banner_->setMaximumHeight(banner_->fontMetrics().lineSpacing() * 2 + 4);
    banner_->hide();

    core::NativeAppPreviewModel* model = model_;
    reloadButton_ = new JourneyButton(QStringLiteral("Reload"), QStringLiteral("arrow.clockwise"),
                                      [model] { model->reload(); });
    stopButton_ = new JourneyButton(QStringLiteral("Stop App"), QStringLiteral("stop.fill"),
                                    [model] { model->stopPressed(); });
    stopButton_->setToolTip(QStringLiteral("Stop the running app and close preview"));
    stopButton_->setAccessibleName(QStringLiteral("Stop running app"));
    stopButton_->hide();
    breakoutButton_ = new JourneyButton(QStringLiteral("Open in Browser"),
                                        QStringLiteral("arrow.up.right.square"),
                                        [model] { model->openExternal(); });
    closeButton_ =
        new JourneyButton(QString(), QStringLiteral("xmark"), [model] { model->closePressed(); });
    closeButton_->setToolTip(QStringLiteral("Close preview and return to chat (Esc)"));
    closeButton_->setAccessibleName(QStringLiteral("Close in-app preview"));
    closeButton_->hide();

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(kSpacing);
    toolbar->addWidget(reloadButton_);
    toolbar->addWidget(spinner_);
    toolbar->addWidget(address_, 1);
    toolbar->addWidget(stopButton_);
    toolbar->addWidget(breakoutButton_);
    toolbar->addWidget(closeButton_);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(kSpacing);
    stack->addLayout(toolbar);
    stack->addWidget(banner_);
    stack->addWidget(webView_, 1);
}

int NativeAppPreviewView::refusedNavigations() const { return page_->refused; }

void NativeAppPreviewView::redraw() {
    const auto& p = model_->presentation();
    const QString address = QString::fromStdString(p.address);
    address_->setText(address_->fontMetrics().elidedText(address, Qt::ElideMiddle,
                                                         std::max(address_->width(), 1)));
    address_->setToolTip(address.isEmpty() ? QString() : Qt::convertFromPlainText(address));
    address_->setProperty("fullText", address);
    banner_->setText(QString::fromStdString(p.banner));
    banner_->setVisible(!p.banner.empty());
    spinner_->setVisible(p.spinning);
    stopButton_->setVisible(p.stopButtonVisible);
    closeButton_->setVisible(p.closeButtonVisible);
    if (isHidden() != model_->hidden()) QWidget::setVisible(!model_->hidden());
}

void NativeAppPreviewView::setVisible(bool visible) {
    QWidget::setVisible(visible);
    model_->setHidden(!visible);
}

void NativeAppPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QString address = address_->property("fullText").toString();
    address_->setText(address_->fontMetrics().elidedText(address, Qt::ElideMiddle,
                                                         std::max(address_->width(), 1)));
    model_->sizeChanged();
}

} // namespace vaveviv::app
