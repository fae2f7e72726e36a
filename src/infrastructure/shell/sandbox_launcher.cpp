#include "infrastructure/shell/sandbox_launcher.hpp"

#include <linux/landlock.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "plumbing/unique_fd.hpp"

namespace dz::infrastructure::shell_runner {

namespace {

// The ruleset attribute as ABI 6 knows it; older system headers lack the `scoped` field.
struct LandlockRulesetAttr {
    std::uint64_t handled_access_fs = 0;
    std::uint64_t handled_access_net = 0;
    std::uint64_t scoped = 0;
};

constexpr std::uint64_t kScopeAbstractUnixSocket = 1ULL << 0;
constexpr long kKeyctlJoinSessionKeyring = 1;

std::string errno_text(int error) {
    return fmt::format("{} (os error {})", std::strerror(error), error);
}

// A new anonymous session keyring for this thread. A kernel without keys has no keyring to
// hand on, which is as good.
Result<void> join_new_session_keyring() {
    if (::syscall(SYS_keyctl, kKeyctlJoinSessionKeyring, nullptr) >= 0) return {};
    const int error = errno;
    if (error == ENOSYS || error == EOPNOTSUPP) return {};
    return std::unexpected(
        Error::text("could not join a new session keyring: " + errno_text(error)));
}

// Only the scope: no file-system or network right is handled, so bubblewrap keeps every
// mount it makes and the command every path the mounts give it. The kernel asks for
// no_new_privs unless the thread may administer the system; bubblewrap sets it for the
// command anyway.
Result<void> scope_abstract_unix_sockets() {
    LandlockRulesetAttr attr;
    attr.scoped = kScopeAbstractUnixSocket;
    const long fd = ::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0U);
    if (fd < 0)
        return std::unexpected(
            Error::text("could not create a Landlock ruleset: " + errno_text(errno)));
    plumbing::UniqueFd ruleset(static_cast<int>(fd));
    if (::syscall(SYS_landlock_restrict_self, ruleset.get(), 0U) == 0) return {};
    if (errno == EPERM && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
        ::syscall(SYS_landlock_restrict_self, ruleset.get(), 0U) == 0) {
        return {};
    }
    return std::unexpected(Error::text("could not apply the Landlock scope: " + errno_text(errno)));
}

Result<void> confine_this_thread() {
    DZ_TRY(join_new_session_keyring());
    if (landlock_scopes_abstract_sockets()) DZ_TRY(scope_abstract_unix_sockets());
    return {};
}

} // namespace

int landlock_abi_version() {
    const long abi =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

bool landlock_scopes_abstract_sockets() {
    static const bool scoped = landlock_abi_version() >= kLandlockAbstractSocketScopeAbi;
    return scoped;
}

Result<void> run_on_confined_thread(const std::function<void()>& work) {
    Result<void> outcome;
    try {
        std::thread thread([&] {
            outcome = confine_this_thread();
            if (outcome) work();
        });
        thread.join();
    } catch (const std::system_error& error) {
        return std::unexpected(
            Error::text(std::string("could not start the launcher's thread: ") + error.what()));
    }
    return outcome;
}

} // namespace dz::infrastructure::shell_runner
