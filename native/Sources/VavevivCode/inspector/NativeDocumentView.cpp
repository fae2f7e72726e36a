/*
 * Shows a PDF or an image under one toolbar and reports where the user has moved to. open() takes
 * one of two paths: an image is decoded here and painted by a canvas inside a scroll area, while a
 * PDF goes to a page view from a module that is loaded at the first PDF. Signals from either side
 * meet in changed(), which refreshes the toolbar and raises onChange; restoring_ mutes it during
 * moves the code makes itself. hasDocument() guards paging, zooming, capture() and restore(), and
 * dispose() ends the reporting for good.
 */
#include "VavevivCode/inspector/NativeDocumentView.hpp"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/inspector/DocumentPdf.hpp"
#include "VavevivCodeCore/inspector/DocumentViewLimits.hpp"

namespace vaveviv::app {

using core::DocumentViewLimits;
using ViewportKind = core::WorkspaceViewport::Kind;

namespace {

// Qt refuses to decode images above its own allocation limit; the view's bound is fifty
// million pixels of four bytes each.
constexpr int kImageAllocationLimitMegabytes =
    static_cast<int>(DocumentViewLimits::kMaxImagePixels * 4 / (1024 * 1024) + 1);

} // namespace

// Paints only the exposed part of the image, scaled by the magnification, so a large image
// costs no second full-size copy.
class NativeDocumentView::ImageCanvas : public QWidget {
public:
    explicit ImageCanvas(NativeDocumentView& owner, QWidget* parent)
        : QWidget(parent), owner_(owner) {
        setAccessibleName(QStringLiteral("Image document"));
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (owner_.image_.isNull()) return;
        const double m = owner_.magnification_;
        const QRectF target(event->rect());
        // Widget coordinates divided by the magnification give image coordinates: at 2, an exposed
        // area at (100, 40) of 200 by 100 is drawn from (50, 20), 100 by 50.
        const QRectF source(target.x() / m, target.y() / m, target.width() / m,
                            target.height() / m);
        QPainter painter(this);
        painter.drawImage(target, owner_.image_, source);
    }

private:
    NativeDocumentView& owner_;
};

NativeDocumentView::NativeDocumentView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("documentView"));
    // The limit is one setting for the whole process, so a larger one already in force is kept.
    // Fifty million pixels of four bytes are 200,000,000 bytes, or 190 whole megabytes; the one
    // added for the remainder makes 191.
    QImageReader::setAllocationLimit(
        std::max(QImageReader::allocationLimit(), kImageAllocationLimitMegabytes));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(0, 0, 0, 0);
    const auto button = [this](const QString& title, const QString& accessible, const char* name) {
        auto* b = new QPushButton(title, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setAccessibleName(accessible);
        b->setFocusPolicy(Qt::TabFocus);
        return b;
    };
    const auto label = [this](const char* name) {
        auto* l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setWordWrap(true);
        l->setTextFormat(Qt::PlainText);
        QFont font = l->font();
        font.setPointSizeF(8.5);
        l->setFont(font);
        l->setForegroundRole(QPalette::PlaceholderText);
        return l;
    };
    previous_ =
        button(QStringLiteral("Previous"), QStringLiteral("Previous PDF page"), "documentPrevious");
    position_ = label("documentPosition");
    // The page label gives way first when space is short.
    position_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    next_ = button(QStringLiteral("Next"), QStringLiteral("Next PDF page"), "documentNext");
    zoomOut_ = button(QStringLiteral("\u2212"), QStringLiteral("Zoom out"), "documentZoomOut");
    scale_ = label("documentScale");
    zoomIn_ = button(QStringLiteral("+"), QStringLiteral("Zoom in"), "documentZoomIn");
    toolbar->addWidget(previous_);
    toolbar->addWidget(position_, 1);
    toolbar->addWidget(next_);
    toolbar->addStretch(1);
    toolbar->addWidget(zoomOut_);
    toolbar->addWidget(scale_);
    toolbar->addWidget(zoomIn_);
    stack->addLayout(toolbar);
    connect(previous_, &QPushButton::clicked, this, [this] { previousPage(); });
    connect(next_, &QPushButton::clicked, this, [this] { nextPage(); });
    connect(zoomOut_, &QPushButton::clicked, this, [this] { changeZoom(false); });
    connect(zoomIn_, &QPushButton::clicked, this, [this] { changeZoom(true); });

    // The PDF view takes its place above the image when the first PDF is opened.
    imageScroll_ = new QScrollArea(this);
    imageScroll_->setObjectName(QStringLiteral("imageScroll"));
    // The canvas keeps the size that openImage() and setMagnification() give it; if the scroll
    // area fitted it to itself, there would be nothing to scroll over.
    imageScroll_->setWidgetResizable(false);
    imageView_ = new ImageCanvas(*this, imageScroll_);
    imageScroll_->setWidget(imageView_);
    imageScroll_->hide();
    stack->addWidget(imageScroll_, 1);

    connect(imageScroll_->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { changed(); });
    connect(imageScroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { changed(); });
    updateControls();
}

NativeDocumentView::~NativeDocumentView() { dispose(); }

// The kind changes before the bytes are tried. If a PDF fails while an image is on show, kind_
// says PDF but no PDF page is visible, so hasDocument() is false and paging, zooming and capture()
// do nothing.
std::optional<std::string> NativeDocumentView::open(const QByteArray& bytes, ViewportKind kind) {
    // Resetting the scroll bars and loading pages raise the same signals as the user's own moves,
    // and must not reach onChange.
    restoring_ = true;
    kind_ = kind;
    std::optional<std::string> error;
    if (kind == ViewportKind::image) {
        if (!openImage(bytes)) error = std::string(DocumentViewLimits::kImageFailed);
    } else if (kind == ViewportKind::pdf) {
        error = ensurePdf();
        if (!error && !openPdf(bytes)) error = std::string(DocumentViewLimits::kPdfFailed);
    } else {
        error = std::string(DocumentViewLimits::kKindFailed);
    }
    restoring_ = false;
    return error;
}

bool NativeDocumentView::openImage(const QByteArray& bytes) {
    QByteArray copy(bytes);
    QBuffer source(&copy);
    source.open(QIODevice::ReadOnly);
    QImageReader reader(&source);
    reader.setAutoTransform(false);
    // The size is read from the header before anything is decoded.
    const QSize size = reader.size();
    // A format that cannot tell its size without decoding gives an invalid size and is refused,
    // since the bound could not be checked beforehand.
    if (!size.isValid() || !DocumentViewLimits::imageSizeAllowed(size.width(), size.height()))
        return false;
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull() || decoded.width() <= 0 || decoded.height() <= 0)
        return false;
    // Nothing below can fail, so an image refused above leaves the earlier one, its zoom and its
    // scroll position in place.
    image_ = std::move(decoded);
    magnification_ = 1;
    imageView_->resize(image_.size());
    if (pdf_) pdf_->widget()->hide();
    imageScroll_->show();
    imageScroll_->horizontalScrollBar()->setValue(0);
    imageScroll_->verticalScrollBar()->setValue(0);
    imageView_->update();
    updateControls();
    return true;
}

// Both outcomes are kept: a view once made serves later PDFs, and a failed load returns its stored
// reason without trying the module again.
std::optional<std::string> NativeDocumentView::ensurePdf() {
    if (pdf_) return std::nullopt;
    if (pdfUnavailable_) return pdfUnavailable_;
    auto module = documentPdfModule();
    if (!module) {
        pdfUnavailable_ = "The PDF view is not available: " + module.error();
        return pdfUnavailable_;
    }
    DocumentPdf::Events events;
    events.pageChanged = [this] { changed(); };
    events.zoomChanged = [this] { changed(); };
    pdf_.reset((*module)(this, std::move(events)));
    QWidget* page = pdf_->widget();
    // Hidden until openPdf() succeeds, so a first PDF that cannot be read leaves the image on
    // show.
    page->hide();
    // Below the toolbar, where the image's scroll area follows.
    if (auto* stack = qobject_cast<QVBoxLayout*>(layout())) stack->insertWidget(1, page, 1);
    return std::nullopt;
}

bool NativeDocumentView::openPdf(const QByteArray& bytes) {
    if (!pdf_->open(bytes)) return false;
    imageScroll_->hide();
    // The page must be shown before updateControls(), because hasDocument() counts a PDF as open
    // when its page is visible.
    pdf_->widget()->show();
    updateControls();
    return true;
}

// isVisibleTo(this) asks whether the page would show if this view did, so the answer holds while
// the whole view is hidden.
bool NativeDocumentView::hasDocument() const {
    if (!kind_) return false;
    if (*kind_ == ViewportKind::pdf)
        return pdf_ && pdf_->widget()->isVisibleTo(this) && pdf_->ready();
    if (*kind_ == ViewportKind::image) return imageScroll_->isVisibleTo(this) && !image_.isNull();
    return false;
}

double NativeDocumentView::zoom() const {
    if (kind_ == ViewportKind::pdf && hasDocument()) return pdf_->zoom();
    return magnification_;
}

int NativeDocumentView::currentPage() const { return pdf_ ? pdf_->currentPage() : 0; }

int NativeDocumentView::pageCount() const { return pdf_ ? pdf_->pageCount() : 0; }

void NativeDocumentView::goToPage(int page) {
    if (pdf_) pdf_->goToPage(page);
}

void NativeDocumentView::previousPage() {
    if (kind_ != ViewportKind::pdf || !hasDocument() || currentPage() <= 0) return;
    goToPage(currentPage() - 1);
    if (!restoring_) updateControls();
}

void NativeDocumentView::nextPage() {
    // Pages count from 0, so with five pages index 4 is the last: 4 + 1 reaches 5 and the step is
    // refused.
    if (kind_ != ViewportKind::pdf || !hasDocument() || currentPage() + 1 >= pageCount()) return;
    goToPage(currentPage() + 1);
    if (!restoring_) updateControls();
}

void NativeDocumentView::setMagnification(double value) {
    magnification_ = DocumentViewLimits::clampZoom(value);
    // Rounded up so that a partial last pixel keeps its place: a width of 333 at 0.5 is 166.5 and
    // gives a canvas of 167.
    imageView_->resize(QSize(static_cast<int>(std::ceil(image_.width() * magnification_)),
                             static_cast<int>(std::ceil(image_.height() * magnification_))));
    imageView_->update();
}

void NativeDocumentView::changeZoom(bool in) {
    if (!hasDocument()) return;
    if (kind_ == ViewportKind::image) {
        // The earlier value is put back rather than false, so a zoom made while changes are
        // already muted does not end the muting.
        const bool was = restoring_;
        restoring_ = true; // the scroll bars' own moves are part of this change
        setMagnification(DocumentViewLimits::step(magnification_, in));
        restoring_ = was;
    } else {
        const bool was = restoring_;
        restoring_ = true;
        pdf_->setZoom(DocumentViewLimits::step(pdf_->zoom(), in));
        restoring_ = was;
    }
    changed();
}

void NativeDocumentView::changed() {
    if (restoring_ || disposed_) return;
    updateControls();
    if (onChange) onChange();
}

void NativeDocumentView::updateControls() {
    const bool isPdf = kind_ == ViewportKind::pdf && hasDocument();
    previous_->setVisible(isPdf);
    next_->setVisible(isPdf);
    position_->setVisible(isPdf);
    if (isPdf) {
        const int page = currentPage(), count = pageCount();
        position_->setText(qt(DocumentViewLimits::positionText(page, count)));
        previous_->setEnabled(page > 0);
        next_->setEnabled(page + 1 < count);
    }
    scale_->setText(qt(DocumentViewLimits::scaleText(zoom())));
}

void NativeDocumentView::capture(core::WorkspaceViewport& viewport) const {
    // hasDocument() comes first because it is false while kind_ is empty, which makes *kind_ valid
    // after it. When the kinds differ, the viewport is left as it was.
    if (!hasDocument() || viewport.kind != *kind_) return;
    if (*kind_ == ViewportKind::pdf) {
        viewport.pdfPage = currentPage();
        viewport.zoom = DocumentViewLimits::clampZoom(pdf_->zoom());
        return;
    }
    viewport.zoom = DocumentViewLimits::clampZoom(magnification_);
    // The origin is stored in image pixels, not bar units: a bar at 300 with magnification 2 gives
    // 150, and restore() multiplies it back to 300.
    viewport.scrollX = std::max(0.0, imageScroll_->horizontalScrollBar()->value() / magnification_);
    viewport.scrollY = std::max(0.0, imageScroll_->verticalScrollBar()->value() / magnification_);
}

void NativeDocumentView::restore(const std::optional<core::WorkspaceViewport>& viewport) {
    if (!viewport || !hasDocument() || viewport->kind != *kind_) return;
    restoring_ = true;
    // A layout pass still pending would leave the scroll bars with outdated ranges, and the saved
    // origin would be cut to them.
    if (layout() != nullptr) layout()->activate();
    if (*kind_ == ViewportKind::pdf) {
        // Clamped in 64 bits before the cast to int: a saved page of 9 in a document of five pages
        // becomes 4.
        const auto last = static_cast<std::int64_t>(pageCount() - 1);
        const auto page = static_cast<int>(std::clamp<std::int64_t>(viewport->pdfPage, 0, last));
        pdf_->setZoom(DocumentViewLimits::clampZoom(viewport->zoom));
        goToPage(page);
    } else {
        // The magnification goes first: it sizes the canvas, which sets the bars' ranges, and the
        // saved origin is multiplied by its clamped value.
        setMagnification(viewport->zoom);
        // The scroll bars hold their own range: an origin beyond the image stops at its edge.
        imageScroll_->horizontalScrollBar()->setValue(
            static_cast<int>(std::lround(std::min(viewport->scrollX * magnification_, 2.0e9))));
        // 2.0e9 lies just below the largest int, so a huge origin is cut before the cast and the
        // bar then stops at its own maximum.
        imageScroll_->verticalScrollBar()->setValue(
            static_cast<int>(std::lround(std::min(viewport->scrollY * magnification_, 2.0e9))));
    }
    restoring_ = false;
    updateControls();
}

// Takes effect once, as the destructor calls it again after an owner may have done so. The flag is
// set first, so events raised while the PDF closes are dropped by changed().
void NativeDocumentView::dispose() {
    if (disposed_) return;
    disposed_ = true;
    onChange = nullptr;
    if (pdf_) pdf_->close();
    image_ = QImage();
    imageView_->update();
}

} // namespace vaveviv::app
