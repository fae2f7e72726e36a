// ctest-labels: s09
#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include <gtest/gtest.h>

#include "plumbing/unique_fd.hpp"

namespace {

using dz::plumbing::UniqueFd;

// F_GETFD changes nothing and fails on a number that is not an open descriptor.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdOwnership, ClosesOnceWhereverOwnershipEnds) {
    int raw = -1;
    {
        UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        raw = fd.get();
        ASSERT_TRUE(fd.valid());
        UniqueFd moved(std::move(fd));
        // The moved-from object must give up the number, or both destructors would close it at the
        // end of this block.
        EXPECT_FALSE(fd.valid());
        EXPECT_EQ(moved.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    // Descriptor numbers are reused, so nothing may open a file between the close and this check.
    EXPECT_FALSE(is_open(raw));

    UniqueFd kept(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int released = kept.release();
    EXPECT_FALSE(kept.valid());
    EXPECT_TRUE(is_open(released));
    // Hands the released number back to the owner, so that the empty reset below closes it.
    kept.reset(released);
    kept.reset();
    EXPECT_FALSE(is_open(released));
}

} // namespace
