#include "VavevivCode/project_run/PreviewWeb.hpp"

#include "VavevivCode/foundation/ViewModule.hpp"

namespace vaveviv::app {

std::expected<CreatePreviewWeb, std::string> previewWebModule() {
    static const auto loaded = []() -> std::expected<CreatePreviewWeb, std::string> {
        auto entry = loadViewModule(kWebViewsModuleName, kCreatePreviewWebSymbol);
        if (!entry) return std::unexpected(entry.error());
        return reinterpret_cast<CreatePreviewWeb>(*entry);
    }();
    return loaded;
}

} // namespace vaveviv::app
