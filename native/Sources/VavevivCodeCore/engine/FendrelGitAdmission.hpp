#pragma once
// Caps the disk space that the engines' history stores take together: before a worker starts,
// a budget for its workspace is reserved out of one pool shared by all workspaces of the user
// and recorded in the settings; a clean exit that reports what was retained lowers the record.
// Nothing here raises an error: a reservation that cannot be made is none, and the worker then
// runs without an admitted budget.

#include <cstdint>
#include <optional>
#include <string>

#include "VavevivCodeCore/foundation/Environment.hpp"
#include "VavevivCodeCore/foundation/SettingsStore.hpp"

namespace vaveviv::core {

class FendrelGitAdmission {
public:
    struct Reservation {
        std::string identity; // SHA-256 of the normalised folder path, lower-case hex
        std::string token; // upper-case UUID, new for every reservation
        std::int64_t bytes = 0;
    };

    static constexpr std::int64_t kPoolBytes = 536870912;
    static constexpr std::int64_t kWorkspaceBytes = 134217728;
    static constexpr std::int64_t kSmallestBudget = 65536;
    static constexpr std::int64_t kSmallestCharge = 4096;
    static constexpr std::size_t kMaxRecords = 128;
    static constexpr std::size_t kMaxActive = 4;
    static constexpr std::string_view kKey = "fendrelgit.historyReservations.v2";
    static constexpr std::string_view kLegacyKey = "fendrelgit.historyReservations.v1";
    static constexpr std::string_view kLockName = "vaveviv-fendrel-admission.lock";

    // Where the lock file lies: $XDG_RUNTIME_DIR when it is this user's folder with mode 0700,
    // else the settings folder; never a shared temporary folder, where another user could
    // plant a link.
    static std::string lockPath(const Environment& environment);
    static std::string identity(const std::string& folder);

    static std::optional<Reservation> reserve(const std::string& folder, SettingsStore& defaults,
                                              const std::string& lockFile);
    static void finish(const Reservation& reservation, std::optional<std::int64_t> chargedBytes,
                       bool cleanExit, SettingsStore& defaults, const std::string& lockFile);

    // The tokens this process holds (for tests of the bookkeeping).
    static std::size_t activeCount();
};

} // namespace vaveviv::core
