#pragma once
// Identifiers and folder identities shared by every store of the application.

#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/Environment.hpp"

namespace vaveviv::core {

// A new random UUID in its standard upper-case form.
std::string makeUuid();
// Whether `text` is a UUID in its standard form, either case.
bool isUuid(std::string_view text);

// The one folder normaliser: absolute, links resolved as far as the path exists, "." and ".."
// removed, no trailing "/" (except for the root itself).
std::string normalizedFolderPath(std::string_view path);

// SHA-256 of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// Where the application keeps its data: $XDG_DATA_HOME when absolute, else $HOME/.local/share.
std::string applicationSupportFolder(const Environment& environment);
// The application's settings folder: $XDG_CONFIG_HOME (when absolute, else $HOME/.config)
// followed by "/VavevivCode".
std::string settingsFolder(const Environment& environment);

} // namespace vaveviv::core
