#pragma once
// The PDF part of the document view: the document, the buffer it reads from and the page view.
// It is built as a module of its own (libVavevivCodeDocumentViews.so) that the program loads the
// first time a PDF is opened, so the program links no Qt Pdf (see ViewModule.hpp).
//
// Only this interface, Qt's own types and std::function cross between program and module.

#include <expected>
#include <functional>
#include <string>

#include <QByteArray>

class QWidget;

namespace vaveviv::app {

class DocumentPdf {
public:
    // What the view reports back; set once, at creation. Both are raised for the view's own
    // moves too: the document view decides which changes are the user's.
    struct Events {
        std::function<void()> pageChanged;
        std::function<void()> zoomChanged;
    };

    virtual ~DocumentPdf() = default;
    // The page view to lay out, a child of the parent given at creation.
    virtual QWidget* widget() = 0;
    // Shows `bytes` fitted to the width on the first page; false, leaving what was shown, when
    // they are no PDF of at least one page.
    virtual bool open(const QByteArray& bytes) = 0;
    // A document is loaded and has pages.
    virtual bool ready() const = 0;
    virtual int pageCount() const = 0;
    virtual int currentPage() const = 0;
    virtual void goToPage(int page) = 0;
    virtual double zoom() const = 0;
    // A zoom of the user's or a restored one: the view stops fitting the width.
    virtual void setZoom(double zoom) = 0;
    // Releases the document.
    virtual void close() = 0;
};

// The module's one entry point, looked up by this name.
using CreateDocumentPdf = DocumentPdf* (*)(QWidget* parent, DocumentPdf::Events events);
inline constexpr const char* kCreateDocumentPdfSymbol = "vaveviv_create_document_pdf";
inline constexpr const char* kDocumentViewsModuleName = "libVavevivCodeDocumentViews.so";

// Loads the module on first use; the reason in one line when it cannot be loaded. Later calls
// return the first answer.
std::expected<CreateDocumentPdf, std::string> documentPdfModule();

} // namespace vaveviv::app
