// ctest-labels: s09
#include <cerrno>

#include <gtest/gtest.h>

#include "plumbing/os_error.hpp"

namespace {

TEST(OsErrorText, DescriptionThenTheNumberInParentheses) {
    // The wording and the numbers are those of Linux.
    EXPECT_EQ(dz::plumbing::os_error_text(ENOENT), "No such file or directory (os error 2)");
    EXPECT_EQ(dz::plumbing::os_error_text(ENOTEMPTY), "Directory not empty (os error 39)");
    // last_os_error_text takes no argument and reads errno, so nothing may run in between that
    // could change it.
    errno = EIO;
    EXPECT_EQ(dz::plumbing::last_os_error_text(), "Input/output error (os error 5)");
}

} // namespace
