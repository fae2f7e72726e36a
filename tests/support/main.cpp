#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

// Every test process gets a home folder of its own, so nothing a test does reaches the
// real ~/.vaveviv, and pricing never goes to the network unless a test asks for it.
int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string templ = (std::filesystem::temp_directory_path() / "dz-home-XXXXXX").string();
    const char* home = ::mkdtemp(templ.data());
    if (home != nullptr) {
        ::setenv("HOME", home, 1);
    }
    ::setenv("VAVEVIV_OFFLINE_PRICING", "1", 0);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    if (home != nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(templ, ec);
    }
    return rc;
}
