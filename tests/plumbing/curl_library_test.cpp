// ctest-labels: s02 s03
#include <string>

#include <gtest/gtest.h>

#include "plumbing/curl_library.hpp"

namespace {

using dz::plumbing::curl_library;
using dz::plumbing::open_curl_library;

TEST(CurlLibrary, LoadsOnceAndGivesTheSameTableToEveryCaller) {
    const auto first = curl_library();
    ASSERT_TRUE(first.has_value()) << first.error().message;
    const auto second = curl_library();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*first, *second);
    ASSERT_NE((*first)->easy_init, nullptr);
    CURL* easy = (*first)->easy_init();
    ASSERT_NE(easy, nullptr);
    (*first)->easy_cleanup(easy);
}

TEST(CurlLibrary, AMissingLibraryIsNamedWithTheLoadersReason) {
    const auto loaded = open_curl_library("libdz-no-such-curl.so.4");
    ASSERT_FALSE(loaded.has_value());
    const std::string& message = loaded.error().message;
    EXPECT_EQ(message.rfind("The HTTP library libdz-no-such-curl.so.4 could not be loaded: ", 0), 0u) << message;
    EXPECT_NE(message.find("libdz-no-such-curl.so.4: cannot open shared object file"), std::string::npos) << message;
}

TEST(CurlLibrary, ALibraryThatIsNotLibcurlIsRefusedByItsFirstMissingEntryPoint) {
    const auto loaded = open_curl_library("libz.so.1");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().message, "The HTTP library libz.so.1 could not be loaded: it has no curl_global_init");
}

} // namespace
