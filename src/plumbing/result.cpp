/*
 * Carries out the failing side of `DZ_MUST`: prints place, reason and rendered error to standard
 * error, then aborts.
 */
#include "plumbing/result.hpp"

#include <cstdio>
#include <cstdlib>

namespace dz::detail {

void must_failed(const char* file, int line, const char* why, const Error& error) {
    std::fprintf(stderr, "%s:%d: fatal: %s: %s\n", file, line, why, error.rendered().c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace dz::detail
