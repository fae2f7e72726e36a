#pragma once
// The installation's stable client identifier: the file "VAVEVIV-VEZE/client-id" under the
// application's data folder, holding a lower-case UUID without a line end. Only the heartbeat
// sends it; everything the user sees is its short display form.

#include <string>
#include <string_view>

namespace vaveviv::core {

inline constexpr std::string_view kClientIdentifierFile = "VAVEVIV-VEZE/client-id";

// The identifier kept under `applicationSupport` (trimmed of white space). When the file cannot
// be read or holds only white space, a new lower-case UUID is drawn and written atomically
// (folder 0700, file 0600); it is returned even when it could not be written, in which case the
// next call draws another.
std::string resolveClientIdentifier(const std::string& applicationSupport);

} // namespace vaveviv::core
