/*
 * Takes the home folder from the environment and turns to the password database only when that
 * value is unusable.
 */
#include "plumbing/home_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "plumbing/utf8.hpp"

namespace dz::plumbing {

namespace {

constexpr std::size_t kDefaultPasswdBuffer = 16 * 1024;

std::optional<std::filesystem::path> password_database_home() {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : kDefaultPasswdBuffer);
    struct passwd entry {};
    struct passwd* found = nullptr;
    // ERANGE means the entry did not fit, so the buffer doubles and the call repeats: 16 KiB
    // becomes 32 KiB, and so on until 1 MiB is reached, where ERANGE ends the search like other
    // errors.
    for (;;) {
        int rc = ::getpwuid_r(::geteuid(), &entry, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
        return std::filesystem::path(found->pw_dir);
    }
}

} // namespace

std::optional<std::filesystem::path> user_home_dir(const env::Reader& env) {
    if (auto home = env("HOME"); home && !home->empty() && utf8::is_valid(*home)) {
        return std::filesystem::path(*home);
    }
    return password_database_home();
}

} // namespace dz::plumbing
