/*
 * Draws the preview toolbar, banner and page area, and lends the model a surface through which it
 * drives the web view. Control runs both ways: the model calls the surface to navigate, stop or
 * measure, while page reports and button clicks go back into the model, whose change callback
 * makes the view redraw itself. The web view comes into being on demand and is dropped again when
 * the preview is emptied, with a plain label holding its place in the layout meanwhile. A
 * generation counter and a detached flag, shared by the callbacks, keep late reports from reaching
 * the model.
 */
#include "VavevivCode/project_run/NativeAppPreviewView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "VavevivCode/project_run/PreviewWeb.hpp"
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

// A result that is not a list becomes null. Inside a list, an entry that is not a number becomes
// null in its own place instead of being skipped, so the positions keep their meaning: 1280, a
// string, 640, 480 gives 1280, null, 640, 480.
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

QLabel* captionLabel() {
    auto* label = new QLabel;
    // Plain text, because these labels show addresses, banners and error messages, which Qt could
    // otherwise detect as rich text and render as markup.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(kLabelPixels);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

// The model's surface: it creates the web view on the first navigation, and without one it
// has nothing to stop, clear or measure.
class NativeAppPreviewView::Surface final : public core::PreviewWebSurface {
public:
    explicit Surface(NativeAppPreviewView& view) : view_(view) {}

    void navigate(const std::string& url) override {
        // Strict parsing leaves a malformed address invalid instead of letting QUrl repair it into
        // a different one. When the module cannot be loaded the navigation is dropped, and the
        // label in the page area gives the reason.
        if (view_.ensureWeb()) view_.web_->navigate(QUrl(QString::fromStdString(url), QUrl::StrictMode));
    }
    void stop() override {
        if (view_.web_) view_.web_->stop();
    }
    void reload() override {
        if (view_.ensureWeb()) view_.web_->reload();
    }
    void loadBlank() override {
        // An empty preview keeps no web engine: its renderer (and, with it, the software
        // compositing of its frames) ends here, and the next address makes a new view.
        view_.releaseWeb();
    }
    std::string address() const override {
        return view_.web_ ? view_.web_->address().toString(QUrl::FullyEncoded).toStdString()
                          : std::string();
    }
    // The zoom is not stored here: set without a web view it has no effect, and a view created
    // later does not take over the zoom of the one before it.
    void setZoom(double zoom) override {
        if (view_.web_) view_.web_->setZoom(zoom);
    }
    // Measured on whichever widget fills the page area, so the model gets a size even before a web
    // view exists.
    double width() const override { return view_.pageArea()->width(); }
    double height() const override { return view_.pageArea()->height(); }
    void measure(std::function<void(const core::Json&)> done) override {
        if (!view_.web_) {
            done(nullptr);
            return;
        }
        // The script's result can arrive after this view is gone, so the callback holds a guarded
        // pointer. Once the view is destroyed or the surface detached, the result is dropped and
        // done is not called.
        QPointer<NativeAppPreviewView> guard(&view_);
        view_.web_->run(QString::fromLatin1(kMeasureScript),
                        [guard, done = std::move(done)](const QVariant& result) {
                            if (guard && !guard->surfaceDetached_) done(measurementJson(result));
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

// One of the two model arguments is null: either the view owns its model or it borrows one. The
// initializer of model_ reads owned_, so owned_ must stay declared before model_ in the class.
NativeAppPreviewView::NativeAppPreviewView(std::unique_ptr<core::NativeAppPreviewModel> owned,
                                           core::NativeAppPreviewModel* model, QWidget* parent)
    : QWidget(parent), owned_(std::move(owned)), model_(owned_ ? owned_.get() : model) {
    // The widgets must exist before the model is attached, since the surface reads its size from
    // the label that build() creates and redraw() writes to the labels and buttons.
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
    // A borrowed model can outlive this view, so it must keep neither the callback nor the pointer
    // to the surface, which is destroyed with the view.
    model_->onChange = nullptr;
    model_->attach(nullptr);
    // The module's view is a child of this one: it goes here, before the widget's children.
    web_.reset();
    leavingWebs_.clear();
}

QWebEngineView* NativeAppPreviewView::webView() const { return web_ ? web_->view() : nullptr; }

// Counted by the current web view, so the number is back at 0 once that view is released.
int NativeAppPreviewView::refusedNavigations() const {
    return web_ ? web_->refusedNavigations() : 0;
}

int NativeAppPreviewView::cancelledDownloads() const {
    return web_ ? web_->cancelledDownloads() : 0;
}

QString NativeAppPreviewView::pageTitle() const { return web_ ? web_->title() : QString(); }

QWidget* NativeAppPreviewView::pageArea() const {
    return web_ ? web_->widget() : unavailable_;
}

bool NativeAppPreviewView::ensureWeb() {
    if (web_) return true;
    if (webUnavailable_) return false;
    auto module = previewWebModule();
    if (!module) {
        // The failure is remembered, so later navigations and reloads return false at once and the
        // message stays in the label.
        webUnavailable_ = true;
        unavailable_->setText(QStringLiteral("The web preview is not available: ") +
                              QString::fromStdString(module.error()));
        return false;
    }
    QPointer<NativeAppPreviewView> guard(this);
    // A view let go may still report its last load before it is deleted: only the current
    // one speaks for the preview.
    const int generation = ++webGeneration_;
    // Both the number and the pointer are checked. If view 1 is released and view 2 created, a
    // late report from view 1 fails on 1 against 2; if no new view was made, the number still
    // matches, but web_ is null.
    const auto current = [guard, generation] {
        return guard && !guard->surfaceDetached_ && guard->webGeneration_ == generation &&
               guard->web_;
    };
    PreviewWeb::Events events;
    // Captures nothing, so the page may ask at any time, even while this view is being torn down.
    // An address for which previewURL() gives no value is refused.
    events.accepts = [](const QUrl& url) {
        return core::previewURL(url.toString(QUrl::FullyEncoded).toStdString()).has_value();
    };
    events.finished = [guard, current] {
        if (current()) guard->model_->navigationFinished();
    };
    events.failed = [guard, current](int code) {
        if (current()) guard->model_->navigationFailed(core::previewNavigationError(code));
    };
    web_.reset((*module)(this, std::move(events)));
    // Must follow the assignment to web_: before it, pageArea() would still return the label.
    QWidget* page = pageArea();
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setVerticalStretch(1);
    page->setSizePolicy(policy);
    page->setMinimumHeight(kMinimumPageHeight);
    // The layout hands back the item it held the old widget in: ours to delete.
    delete stack_->replaceWidget(unavailable_, page);
    unavailable_->hide();
    page->show();
    return true;
}

void NativeAppPreviewView::releaseWeb() {
    if (!web_) return;
    QWidget* page = web_->widget();
    delete stack_->replaceWidget(page, unavailable_);
    unavailable_->show();
    page->hide();
    // Deleted once the event that got here has been handled (a page's own report may be on
    // the stack), and no longer a child: this view may go first.
    page->setParent(nullptr);
    // Moving the pointer out leaves web_ null, so reports from the old page are ignored from here
    // on, although the object lives a little longer.
    leavingWebs_.push_back(std::move(web_));
    // Using this view as the timer's context cancels the call if the view is destroyed first; the
    // destructor then empties the list. If two views are released before the timer fires, the
    // first call deletes both and the second finds nothing.
    QTimer::singleShot(0, this, [this] { leavingWebs_.clear(); });
}

void NativeAppPreviewView::build() {
    // The page's place until the web view exists, and the one line that says why it does not
    // when the module cannot be loaded.
    unavailable_ = captionLabel();
    unavailable_->setAlignment(Qt::AlignCenter);
    unavailable_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    spinner_ = new QProgressBar;
    // An equal minimum and maximum of 0 turns the bar into a busy indicator without a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(kSpinnerWidth, kSpinnerHeight);
    spinner_->hide();
    address_ = captionLabel();
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With its width hint ignored, a long address cannot force the window wider; the label takes
    // what the toolbar has left, and the text is shortened to fit.
    address_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    banner_ = captionLabel();
    banner_->setWordWrap(true);
    // Room for two lines and 4 pixels: a line spacing of 14 gives 32. Longer wrapped text is cut
    // off.
    banner_->setMaximumHeight(banner_->fontMetrics().lineSpacing() * 2 + 4);
    banner_->hide();

    // The buttons capture the model and not this view, so model_ must be set before build() runs
    // and the model must live as long as the buttons can be clicked.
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
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(kSpacing);
    stack_->addLayout(toolbar);
    stack_->addWidget(banner_);
    stack_->addWidget(unavailable_, 1);
}

void NativeAppPreviewView::redraw() {
    const auto& p = model_->presentation();
    const QString address = QString::fromStdString(p.address);
    // The width can be 0 before the first layout, hence the lower bound of 1.
    address_->setText(address_->fontMetrics().elidedText(address, Qt::ElideMiddle,
                                                         std::max(address_->width(), 1)));
    // Tooltips detect rich text by themselves, so the address is escaped first. An empty address
    // keeps an empty string, which shows no tooltip.
    address_->setToolTip(address.isEmpty() ? QString() : Qt::convertFromPlainText(address));
    // Keeps the whole address, because the label's own text may already be shortened.
    address_->setProperty("fullText", address);
    banner_->setText(QString::fromStdString(p.banner));
    banner_->setVisible(!p.banner.empty());
    spinner_->setVisible(p.spinning);
    stopButton_->setVisible(p.stopButtonVisible);
    closeButton_->setVisible(p.closeButtonVisible);
    // Calls the base class directly: the override would report the change back to the model it
    // just came from. isHidden() is used since isVisible() is also false whenever a parent is
    // hidden.
    if (isHidden() != model_->hidden()) QWidget::setVisible(!model_->hidden());
}

// show() and hide() come through here too, so visibility changed from outside also reaches the
// model.
void NativeAppPreviewView::setVisible(bool visible) {
    QWidget::setVisible(visible);
    model_->setHidden(!visible);
}

void NativeAppPreviewView::showEvent(QShowEvent* event) {
    // The web engine starts with the first preview that is really displayed with something to
    // show: an empty view would start a renderer of its own and keep it.
    if (model_->currentURL() || model_->isWaitingForServer()) ensureWeb();
    QWidget::showEvent(event);
}

void NativeAppPreviewView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Shortens from the stored full address; starting from the displayed text, a widened view
    // could never get the missing middle back.
    const QString address = address_->property("fullText").toString();
    address_->setText(address_->fontMetrics().elidedText(address, Qt::ElideMiddle,
                                                         std::max(address_->width(), 1)));
    model_->sizeChanged();
}

} // namespace vaveviv::app
