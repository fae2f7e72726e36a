#pragma once
// What a started child holds open, for the tests that check it inherits only its standard streams.

#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "AppTestSupport.hpp"
#include "VavevivCodeCore/foundation/ChildProcess.hpp"

namespace vaveviv::testing {

// The child's descriptors, sorted, once they have settled on the standard streams or five
// seconds have passed: a child that has just started may still be closing what it must not keep.
inline std::vector<int> settledDescriptors(pid_t pid) {
    std::vector<int> held;
    eventually([&] {
        held = core::openDescriptors(pid);
        std::sort(held.begin(), held.end());
        return held == std::vector<int>{0, 1, 2};
    }, std::chrono::seconds(5));
    return held;
}

} // namespace vaveviv::testing
