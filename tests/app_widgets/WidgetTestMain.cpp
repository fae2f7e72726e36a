// One QApplication for every widget test, on the offscreen platform, with HOME in a fresh folder.
#include <cstdlib>
#include <string>

#include <unistd.h>

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    std::string home = "/tmp/vaveviv-widgets-XXXXXX";
    if (::mkdtemp(home.data()) != nullptr) ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 0);
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The in-app preview's web engine: no GPU here, and Chromium's sandbox cannot start for
    // root, so only a test run as root switches it off.
    ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
