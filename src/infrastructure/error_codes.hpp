#pragma once
// The codes of infrastructure failures that a caller acts on, or that several places give.
// A code that names one failed step and that nobody compares stays at the step that gives it.

#include <string_view>

namespace dz::infrastructure::error_codes {

// Confined operations: a missing path, a file where a folder was expected, a folder that is
// not empty, a symbolic link on the way, an entry where a rename that replaces nothing goes.
inline constexpr std::string_view kCasConfinementNotFound = "CAS_CONFINEMENT_ENOENT";
inline constexpr std::string_view kCasConfinementNotDir = "CAS_CONFINEMENT_NOTDIR";
inline constexpr std::string_view kCasConfinementNotEmpty = "CAS_CONFINEMENT_NOTEMPTY";
inline constexpr std::string_view kCasConfinementSymlink = "CAS_CONFINEMENT_SYMLINK";
inline constexpr std::string_view kCasConfinementExists = "CAS_CONFINEMENT_EXISTS";

// A workspace file changed, grew or was replaced while a snapshot read it.
inline constexpr std::string_view kCasSourceMutated = "CAS_SOURCE_MUTATED";

// A write past the process's file-size limit (`ulimit -f`, RLIMIT_FSIZE): EFBIG, with
// SIGXFSZ ignored by the engine.
inline constexpr std::string_view kCasFileSizeLimit = "CAS_FILE_SIZE_LIMIT";

// A CI gate path outside the trusted checker locations.
inline constexpr std::string_view kUntrustedCiGatePath = "UNTRUSTED_CI_GATE_PATH";

} // namespace dz::infrastructure::error_codes
