/*
 * Picks the engine by trying sources in a fixed order: the caller's override, VAVEVIV_MICRO,
 * development build folders if enabled, VAVEVIV_CLI, then the bundled engine. A native program is
 * launched directly with --stdio, while a script from the last two sources is passed to Node with
 * --desktop-worker. Apart from installedLayout(), which reads the program's location once, the
 * methods work from the stored layout, the given environment and checks for executable files.
 */
#include "VavevivCodeCore/engine/EngineManager.hpp"

#include <filesystem>
#include <system_error>

namespace vaveviv::core {

namespace {

bool endsWithScript(const std::string& path) { return path.ends_with(".js"); }

EngineLaunch nativeLaunch(const std::string& path) { return {path, true, {"--stdio"}}; }

} // namespace

EngineManager::EngineManager(Layout layout) : layout_(std::move(layout)) {}

EngineManager::Layout EngineManager::installedLayout() {
    namespace fs = std::filesystem;
    std::error_code error;
    Layout layout;
    // If the link cannot be read, the program folder becomes ".", relative to the current folder.
    const auto program = fs::read_symlink("/proc/self/exe", error);
    const auto programFolder = error ? fs::path(".") : program.parent_path();
    layout.bundleFolder = programFolder.string();
    const auto library = programFolder / ".." / "lib" / "vavevivcode";
    // canonical() fails when the path does not exist, and the error then selects the program's own
    // folder as the base.
    const auto resolved = fs::canonical(library, error);
    layout.baseFolder = !error && fs::is_directory(resolved) ? resolved.string()
                                                             : programFolder.string();
    // On failure this yields an empty path, so currentFolder is left empty.
    layout.currentFolder = fs::current_path(error).string();
#ifdef VAVEVIV_DEVELOPMENT_ENGINE_SEARCH
    layout.developmentSearch = true;
#endif
    return layout;
}

std::string EngineManager::runtimeFolder() const { return layout_.baseFolder + "/runtime"; }

std::string EngineManager::bundledNodeURL() const { return runtimeFolder() + "/node"; }

std::string EngineManager::bundledCLIURL() const {
    auto native = runtimeFolder() + "/dovozad-udiza";
    if (isExecutableFile(native)) return native;
    return runtimeFolder() + "/dist/index.js";
}

std::string EngineManager::resolveNode(const std::optional<std::string>& override,
                                       const Environment& environment) const {
    if (override) return *override;
    if (const auto* value = nonEmptyVariable(environment, "VAVEVIV_NODE")) return *value;
    return bundledNodeURL();
}

std::string EngineManager::resolveCLI(const std::optional<std::string>& override,
                                      const Environment& environment) const {
    if (override) return *override;
    if (const auto* value = nonEmptyVariable(environment, "VAVEVIV_CLI")) return *value;
    return bundledCLIURL();
}

EngineLaunch EngineManager::resolveExecutable(const std::optional<std::string>& override,
                                              const Environment& environment) const {
    if (override) {
        if (endsWithScript(*override)) return {*override, false, {"--desktop-worker"}};
        return nativeLaunch(*override);
    }
    if (const auto* micro = nonEmptyVariable(environment, "VAVEVIV_MICRO")) {
        // A value that is not an executable file is passed over and the search goes on, unlike the
        // override, which is used unchecked.
        if (isExecutableFile(*micro)) return nativeLaunch(*micro);
    }
    if (layout_.developmentSearch) {
        const std::string candidates[] = {
            layout_.currentFolder + "/target/release/dovozad-udiza",
            layout_.currentFolder + "/target/debug/dovozad-udiza",
            std::filesystem::path(layout_.bundleFolder).parent_path().string() +
                "/target/release/dovozad-udiza",
        };
        for (const auto& candidate : candidates) {
            if (isExecutableFile(candidate)) return nativeLaunch(candidate);
        }
    }
    std::string script;
    if (const auto* cli = nonEmptyVariable(environment, "VAVEVIV_CLI")) {
        // A value that is neither a .js path nor executable is still handed to Node as a script;
        // the bundled engine is not tried once this variable is set.
        if (!endsWithScript(*cli) && isExecutableFile(*cli)) return nativeLaunch(*cli);
        script = *cli;
    } else {
        auto bundled = bundledCLIURL();
        if (!endsWithScript(bundled) && isExecutableFile(bundled)) return nativeLaunch(bundled);
        script = bundled;
    }
    // The override names an engine, not Node, so none is passed on here. With
    // VAVEVIV_CLI=/x/cli.js and no VAVEVIV_NODE, the result is the bundled runtime/node run with
    // "/x/cli.js" and "--desktop-worker".
    return {resolveNode(std::nullopt, environment), false, {script, "--desktop-worker"}};
}

} // namespace vaveviv::core
