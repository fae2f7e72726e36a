/*
 * Casts the module's entry address to the factory's type.
 */
#include "VavevivCode/inspector/DocumentPdf.hpp"

#include "VavevivCode/foundation/ViewModule.hpp"

namespace vaveviv::app {

std::expected<CreateDocumentPdf, std::string> documentPdfModule() {
    // The static runs its lambda once, even with several threads calling, and keeps a failure too,
    // so a failed load is not retried.
    static const auto loaded = []() -> std::expected<CreateDocumentPdf, std::string> {
        auto entry = loadViewModule(kDocumentViewsModuleName, kCreateDocumentPdfSymbol);
        if (!entry) return std::unexpected(entry.error());
        return reinterpret_cast<CreateDocumentPdf>(*entry);
    }();
    return loaded;
}

} // namespace vaveviv::app
