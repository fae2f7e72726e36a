/*
 * Finds a shared library from the running program's own path, opens it and hands back one symbol's
 * address, or the reason it could not.
 */
#include "VavevivCode/foundation/ViewModule.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace vaveviv::app {

std::expected<void*, std::string> loadViewModule(const char* moduleName, const char* entrySymbol) {
    std::error_code failure;
    // Linux resolves this link to the program's absolute path, so the candidates contain a slash
    // and dlopen takes them as paths, without its library search.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", failure);
    if (failure) return std::unexpected("the program's own folder is unknown");
    const auto folder = program.parent_path();
    // The build tree keeps the module beside the program; the installed layout keeps it with
    // the program's other private files.
    const std::vector<std::filesystem::path> candidates = {
        folder / moduleName,
        folder.parent_path() / "lib" / "vavevivcode" / moduleName,
    };
    std::string reason = std::string(moduleName) + " is not installed";
    // For /opt/x/bin/app the candidates lie in /opt/x/bin and /opt/x/lib/vavevivcode. A missing
    // file keeps the earlier reason; a load or lookup failure replaces it and the next candidate
    // is tried.
    for (const auto& path : candidates) {
        if (!std::filesystem::is_regular_file(path, failure)) continue;
        void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* error = ::dlerror();
            reason = error != nullptr ? error : "it could not be loaded";
            continue;
        }
        if (void* entry = ::dlsym(module, entrySymbol)) return entry;
        reason = std::string(moduleName) + " lacks " + entrySymbol;
    }
    return std::unexpected(reason);
}

} // namespace vaveviv::app
