#include "VavevivCode/project_run/PreviewWeb.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace vaveviv::app {
namespace {

std::expected<CreatePreviewWeb, std::string> load() {
    std::error_code failure;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) return std::unexpected("the program's own folder is unknown");
    const auto folder = program.parent_path();
    // The build tree keeps the module beside the program; the installed layout keeps it with
    // the program's other private files.
    const std::vector<std::filesystem::path> candidates = {
        folder / kWebViewsModuleName,
        folder.parent_path() / "lib" / "vavevivcode" / kWebViewsModuleName,
    };
    std::string reason = std::string(kWebViewsModuleName).append(" is not installed");
    for (const auto& path : candidates) {
        if (!std::filesystem::is_regular_file(path, failure)) continue;
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* error = ::dlerror();
            reason = error != nullptr ? error : "it could not be loaded";
            continue;
        }
        // Never closed: the web engine it brings keeps threads and handlers to the end.
        if (auto* entry = reinterpret_cast<CreatePreviewWeb>(::dlsym(module, kCreatePreviewWebSymbol)))
            return entry;
        reason = std::string(kWebViewsModuleName).append(" has no preview");
    }
    return std::unexpected(reason);
}

} // namespace

std::expected<CreatePreviewWeb, std::string> previewWebModule() {
    static const auto loaded = load();
    return loaded;
}

} // namespace vaveviv::app
