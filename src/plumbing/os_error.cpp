#include "plumbing/os_error.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace dz::plumbing {

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::system_category().message(err), err); }

std::string last_os_error_text() { return os_error_text(errno); }

} // namespace dz::plumbing
