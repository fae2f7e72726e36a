#pragma once
// The inspector's viewer for PDFs and images: the bytes of a file the binary document loader
// read, shown with page and zoom controls. It reports every page, zoom or scroll change the
// user makes (never its own, while opening or restoring), and writes and restores its part of
// a reading position: kind, zoom, PDF page and image scroll origin.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include "VavevivCodeCore/workspace/WorkspaceViewportStore.hpp"

class QLabel;
class QPushButton;
class QScrollArea;

namespace vaveviv::app {

class DocumentPdf;

class NativeDocumentView : public QWidget {
    Q_OBJECT
public:
    explicit NativeDocumentView(QWidget* parent = nullptr);
    ~NativeDocumentView() override;

    // Raised after a change of page, zoom or scroll position that the user made.
    std::function<void()> onChange;

    // Shows `bytes` as a document of `kind`; the error text when it cannot. A failed open
    // leaves what was shown before, but the view's kind is the new one.
    std::optional<std::string> open(const QByteArray& bytes, core::WorkspaceViewport::Kind kind);
    // Writes the open document's position into `viewport` when the kinds agree.
    void capture(core::WorkspaceViewport& viewport) const;
    // Moves to a saved position of the same kind; raises no onChange.
    void restore(const std::optional<core::WorkspaceViewport>& viewport);
    // Releases the document and the image and stops reporting changes.
    void dispose();

    const std::optional<core::WorkspaceViewport::Kind>& kind() const { return kind_; }
    // The zoom shown: the PDF's scale or the image's magnification.
    double zoom() const;
    void zoomIn() { changeZoom(true); }
    void zoomOut() { changeZoom(false); }
    void previousPage();
    void nextPage();
    int currentPage() const;
    int pageCount() const;
    const QImage& image() const { return image_; }

private:
    class ImageCanvas;

    bool openImage(const QByteArray& bytes);
    // The PDF view, made at the first PDF; the reason in one line when its module cannot be
    // loaded.
    std::optional<std::string> ensurePdf();
    bool openPdf(const QByteArray& bytes);
    void changeZoom(bool in);
    void setMagnification(double value);
    void goToPage(int page);
    void updateControls();
    void changed();
    bool hasDocument() const;

    // Goes before the widget's children, its page view among them.
    std::unique_ptr<DocumentPdf> pdf_;
    std::optional<std::string> pdfUnavailable_;
    QScrollArea* imageScroll_ = nullptr;
    ImageCanvas* imageView_ = nullptr;
    QImage image_;
    double magnification_ = 1;
    QLabel* position_ = nullptr;
    QLabel* scale_ = nullptr;
    QPushButton* previous_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* zoomOut_ = nullptr;
    QPushButton* zoomIn_ = nullptr;
    std::optional<core::WorkspaceViewport::Kind> kind_;
    bool restoring_ = false;
    bool disposed_ = false;
};

} // namespace vaveviv::app
