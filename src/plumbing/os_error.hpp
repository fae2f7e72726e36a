#pragma once
// One rendering of an operating-system error inside a message: the system's description,
// then " (os error N)", e.g. "No such file or directory (os error 2)".

#include <string>

namespace dz::plumbing {

std::string os_error_text(int err);

// os_error_text(errno), read at the call.
std::string last_os_error_text();

} // namespace dz::plumbing
