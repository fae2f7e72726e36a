#pragma once
// Decides which program the application starts as an engine worker, and with which arguments.
// It only computes locations: it starts nothing and never fails. The runtime client and the
// account client both ask it once per launch.

#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Environment.hpp"

namespace vaveviv::core {

struct EngineLaunch {
    std::string url; // the program, or for a script given as the override, the script
    bool isDirectBinary = false; // a native engine run with `arguments`
    std::vector<std::string> arguments;
    friend bool operator==(const EngineLaunch&, const EngineLaunch&) = default;
};

class EngineManager {
public:
    struct Layout {
        // The folder that holds "runtime": `<program folder>/../lib/vavevivcode` when it exists,
        // else the program's own folder (the build tree puts the engine beside the program).
        std::string baseFolder;
        // The folder the program was installed in; a release build beside it is a development
        // location.
        std::string bundleFolder;
        std::string currentFolder;
        // Development builds only: a cloned repository's engine would run with the user's keys,
        // so an installed program never looks in the current folder or beside itself.
        bool developmentSearch = false;
    };

    explicit EngineManager(Layout layout);
    // The layout of this program, from its own path and the build's development setting.
    static Layout installedLayout();

    std::string resolveNode(const std::optional<std::string>& override,
                            const Environment& environment) const;
    std::string resolveCLI(const std::optional<std::string>& override,
                           const Environment& environment) const;
    EngineLaunch resolveExecutable(const std::optional<std::string>& override,
                                   const Environment& environment) const;

    std::string bundledCLIURL() const;
    std::string bundledNodeURL() const;
    std::string runtimeFolder() const;

private:
    Layout layout_;
};

} // namespace vaveviv::core
