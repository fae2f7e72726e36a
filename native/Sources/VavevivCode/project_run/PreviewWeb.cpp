#include "VavevivCode/project_run/PreviewWeb.hpp"

#include <QOpenGLContext>
#include <QSurfaceFormat>

#include "VavevivCode/foundation/ViewModule.hpp"

// Qt's own setter of the context every OpenGL context shares with, declared in a private header.
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace vaveviv::app {
namespace {

// Qt WebEngine needs one global OpenGL context to share with, which Qt makes when the
// application starts with shared contexts on (Qt WebEngine turns that on by itself only when the
// program links it); it needs it even though its pages are drawn in software (it fails without). Made at the start, that context alone maps the software
// OpenGL driver (tens of megabytes without a GPU) into a program that may never preview; so it
// is made here, when the first preview needs it, before any web view exists. Like the module,
// it is kept to the end: the web engine's contexts share with it until they are gone.
void shareOpenGLContexts() {
    if (QOpenGLContext::globalShareContext() != nullptr) return;
    auto* context = new QOpenGLContext;
    context->setFormat(QSurfaceFormat::defaultFormat());
    context->create();
    qt_gl_set_global_share_context(context);
}

} // namespace

std::expected<CreatePreviewWeb, std::string> previewWebModule() {
    static const auto loaded = []() -> std::expected<CreatePreviewWeb, std::string> {
        shareOpenGLContexts();
        auto entry = loadViewModule(kWebViewsModuleName, kCreatePreviewWebSymbol);
        if (!entry) return std::unexpected(entry.error());
        return reinterpret_cast<CreatePreviewWeb>(*entry);
    }();
    return loaded;
}

} // namespace vaveviv::app
