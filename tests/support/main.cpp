#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

// Every test process gets a home folder of its own, so nothing a test does reaches the
// real ~/.vaveviv, and pricing never goes to the network unless a test asks for it. The
// proxy variables of the machine are cleared: a loopback server of a test is reached directly
// whatever they say, and a test about proxies sets its own.
int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        ::unsetenv(name);
    }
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
