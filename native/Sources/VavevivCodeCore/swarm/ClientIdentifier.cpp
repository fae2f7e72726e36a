#include "VavevivCodeCore/swarm/ClientIdentifier.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

// Each missing folder on the way is made private, as the application's state folders are.
void makePrivateFolders(const std::filesystem::path& folder) {
    if (folder.empty()) return;
    std::error_code error;
    if (std::filesystem::exists(folder, error)) return;
    makePrivateFolders(folder.parent_path());
    ::mkdir(folder.c_str(), 0700);
}

} // namespace

std::string resolveClientIdentifier(const std::string& applicationSupport) {
    const auto path = std::filesystem::path(applicationSupport) / kClientIdentifierFile;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            const std::string text{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
            const auto trimmed = trimWhiteSpace(text);
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    auto identifier = lowercased(makeUuid());
    makePrivateFolders(path.parent_path());
    // A failed write is not an error: the identifier serves this heartbeat all the same.
    (void)writeFileAtomically(path.string(), identifier);
    return identifier;
}

} // namespace vaveviv::core
