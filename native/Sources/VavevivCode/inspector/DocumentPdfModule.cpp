// The PDF view module: the only code of the program that links Qt Pdf. The program loads it the
// first time a PDF is opened (see DocumentPdf.hpp).
#include <QBuffer>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>

#include "VavevivCode/inspector/DocumentPdf.hpp"

namespace vaveviv::app {
namespace {

class DocumentPdfView final : public DocumentPdf {
public:
    DocumentPdfView(QWidget* parent, Events events) : events_(std::move(events)) {
        view_ = new QPdfView(parent);
        view_->setObjectName(QStringLiteral("pdfView"));
        view_->setAccessibleName(QStringLiteral("PDF document"));
        view_->setPageMode(QPdfView::PageMode::MultiPage);
        view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        QObject::connect(view_->pageNavigator(), &QPdfPageNavigator::currentPageChanged, view_,
                         [this] {
                             if (events_.pageChanged) events_.pageChanged();
                         });
        QObject::connect(view_, &QPdfView::zoomFactorChanged, view_, [this] {
            if (events_.zoomChanged) events_.zoomChanged();
        });
    }

    ~DocumentPdfView() override {
        // The view goes before the document it shows, and the document before its buffer.
        delete view_;
        delete document_;
        delete buffer_;
    }

    QWidget* widget() override { return view_; }

    bool open(const QByteArray& bytes) override {
        auto* document = new QPdfDocument;
        auto* buffer = new QBuffer;
        buffer->setData(bytes);
        buffer->open(QIODevice::ReadOnly);
        document->load(buffer);
        // A buffer that holds the whole file settles while loading; anything else is no PDF.
        if (document->status() != QPdfDocument::Status::Ready || document->pageCount() < 1) {
            delete document;
            delete buffer;
            return false;
        }
        view_->setDocument(document);
        delete document_;
        delete buffer_;
        document_ = document;
        buffer_ = buffer;
        view_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
        goToPage(0);
        return true;
    }

    bool ready() const override {
        return document_ != nullptr && view_->document() != nullptr &&
               document_->status() == QPdfDocument::Status::Ready && document_->pageCount() > 0;
    }
    int pageCount() const override {
        return view_->document() != nullptr && document_ != nullptr ? document_->pageCount() : 0;
    }
    int currentPage() const override { return view_->pageNavigator()->currentPage(); }
    void goToPage(int page) override {
        view_->pageNavigator()->jump(page, QPointF(), view_->zoomFactor());
    }
    double zoom() const override { return view_->zoomFactor(); }
    void setZoom(double zoom) override {
        view_->setZoomMode(QPdfView::ZoomMode::Custom);
        view_->setZoomFactor(zoom);
    }
    void close() override {
        view_->setDocument(nullptr);
        if (document_ != nullptr) document_->close();
    }

private:
    Events events_;
    QPdfView* view_ = nullptr;
    QPdfDocument* document_ = nullptr;
    // The document reads from this buffer for as long as it is shown.
    QBuffer* buffer_ = nullptr;
};

} // namespace
} // namespace vaveviv::app

extern "C" __attribute__((visibility("default"))) vaveviv::app::DocumentPdf*
vaveviv_create_document_pdf(QWidget* parent, vaveviv::app::DocumentPdf::Events events) {
    return new vaveviv::app::DocumentPdfView(parent, std::move(events));
}
