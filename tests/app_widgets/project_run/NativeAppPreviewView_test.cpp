// ctest-labels: s22
// ctest-timeout: 180
// The in-app preview on a real web engine against loopback servers: waiting for a dev server
// that starts late, giving up on one that never starts, the navigation time-out, error pages,
// fitting a wide page, the hardening against the workspace code it shows, a web view made
// only when the preview is first displayed, and a window that keeps its ordinary painting
// around a page.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>
#include <QWindow>
#include <httplib.h>

#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/project_run/NativeAppPreviewView.hpp"
#include "WidgetTestSupport.hpp"
#include "ondevice/LoopbackHttpServer.hpp"

namespace {

using namespace std::chrono_literals;
using vaveviv::app::NativeAppPreviewView;
using vaveviv::app::QtMainQueue;
using vaveviv::testing::LoopbackHttpServer;
using vaveviv::testing::waitFor;

// A loopback port that was free a moment ago.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

struct WebPreview : ::testing::Test {
    QtMainQueue main;
    std::unique_ptr<NativeAppPreviewView> view;
    std::vector<std::string> banners;

    void SetUp() override {
        view = std::make_unique<NativeAppPreviewView>(main.queue());
        view->resize(1000, 700);
        view->show();
        auto redraw = view->model().onChange;
        view->model().onChange = [this, redraw] {
            const auto& banner = view->model().presentation().banner;
            if (banners.empty() || banners.back() != banner) banners.push_back(banner);
            if (redraw) redraw();
        };
    }
    void TearDown() override {
        view->model().dispose();
        view.reset();
    }
    bool shown() const {
        return view->model().presentation().banner.empty() && !view->model().isWaitingForServer() &&
               view->model().currentURL() && !view->spinner()->isVisible();
    }
    std::string runScript(const QString& script) {
        std::optional<std::string> result;
        view->webView()->page()->runJavaScript(
            script, [&](const QVariant& v) { result = v.toString().toStdString(); });
        waitFor([&] { return result.has_value(); });
        return result.value_or("");
    }
};

TEST_F(WebPreview, WaitsForADevServerThatStartsLate) {
    QTemporaryDir root;
    std::ofstream(root.filePath("index.html").toStdString()) << "<h1>hi</h1>";
    const int port = freeLoopbackPort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    QProcess server;
    server.setWorkingDirectory(root.path());
    QTimer::singleShot(3000, [&] {
        server.start("python3",
                     {"-m", "http.server", "--bind", "127.0.0.1", QString::number(port)});
    });
    view->model().load(url, false);
    ASSERT_TRUE(waitFor([&] { return shown() && server.state() == QProcess::Running; }, 30s));
    ASSERT_GE(banners.size(), 4u);
    EXPECT_EQ(banners[0], "Waiting for server at " + url + "\u2026");
    EXPECT_EQ(banners[1], "Connecting to " + url + "\u2026");
    EXPECT_EQ(banners[2], "Waiting for " + url + "\u2026 (retrying 1/12)");
    EXPECT_EQ(banners.back(), "");
    EXPECT_DOUBLE_EQ(view->webView()->page()->zoomFactor(), 1.0);
    EXPECT_EQ(runScript("document.body.innerText"), "hi");
    server.kill();
    server.waitForFinished();
}

TEST_F(WebPreview, GivesUpOnAServerThatNeverStarts) {
    const std::string url = "http://127.0.0.1:" + std::to_string(freeLoopbackPort()) + "/";
    view->model().load(url, true);
    const std::string gaveUp =
        "Preview couldn\u2019t connect to " + url + ". Choose Reload once the server is listening.";
    ASSERT_TRUE(waitFor([&] { return view->model().presentation().banner == gaveUp; }, 60s));
    EXPECT_NE(
        std::find(banners.begin(), banners.end(), "Waiting for " + url + "\u2026 (retrying 12/12)"),
        banners.end());
    EXPECT_FALSE(view->spinner()->isVisible());
    EXPECT_EQ(view->banner()->text().toStdString(), gaveUp);
}

TEST_F(WebPreview, TimesOutAServerThatNeverAnswersAndShowsErrorPages) {
    // A listener that accepts connections and never answers.
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    socklen_t length = sizeof address;
    ::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    view->model().navigationTimeout = 500ms;
    view->model().load(url, true);
    EXPECT_TRUE(waitFor([&] {
        return view->model().presentation().banner ==
               "Waiting for " + url + "\u2026 (retrying 1/12)";
    }));
    ::close(silent);

    LoopbackHttpServer pages([](httplib::Server& s) {
        s.Get("/missing", [](const httplib::Request&, httplib::Response& r) {
            r.status = 404;
            r.set_content("<h1>not here</h1>", "text/html");
        });
        s.Get("/wide", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<html><body style='margin:0'><div style='width:2000px;height:10px'>"
                          "</div></body></html>",
                          "text/html");
        });
    });
    view->model().load(pages.url("/missing"), true);
    EXPECT_TRUE(waitFor([&] { return shown(); }));
    view->webView()->setFixedSize(1000, 600);
    view->model().load(pages.url("/wide"), true);
    EXPECT_TRUE(waitFor([&] {
        return std::abs(view->webView()->page()->zoomFactor() - 0.49) < 1e-6;
    })) << view->webView()->page()->zoomFactor();
}

TEST_F(WebPreview, KeepsPagesOnTheirLoopbackAddress) {
    QTemporaryDir downloads;
    LoopbackHttpServer pages([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<h1>home</h1><a id='d' href='/file' download>get</a>", "text/html");
        });
        s.Get("/file", [](const httplib::Request&, httplib::Response& r) {
            r.set_header("Content-Disposition", "attachment; filename=\"loot.txt\"");
            r.set_content("secret", "application/octet-stream");
        });
    });
    view->model().load(pages.url("/"), true);
    // The web view exists from the first address on.
    ASSERT_NE(view->webView(), nullptr);
    view->webView()->page()->profile()->setDownloadPath(downloads.path());
    ASSERT_TRUE(waitFor([&] { return shown(); }));
    const QString home = view->webView()->page()->url().toString();
    // The browser process refuses the other site; the engine itself already refuses a file
    // address in the page, before any navigation starts.
    const struct {
        const char* target;
        bool refusedHere;
    } attempts[] = {{"http://example.invalid/", true}, {"file:///etc/passwd", false}};
    for (const auto& [target, refusedHere] : attempts) {
        const int refused = view->refusedNavigations();
        runScript(QStringLiteral("location.href = '%1'; 'set'").arg(QLatin1String(target)));
        if (refusedHere) {
            ASSERT_TRUE(waitFor([&] { return view->refusedNavigations() > refused; })) << target;
        }
        EXPECT_EQ(view->webView()->page()->url().toString(), home) << target;
        EXPECT_EQ(runScript("document.body.innerText.split('\\n')[0]"), "home") << target;
    }
    EXPECT_EQ(
        runScript("String(window.open('" + QString::fromStdString(pages.url("/")) + "') === null)"),
        "true");
    view->webView()->page()->runJavaScript(
        "window.__geo = 'pending'; navigator.geolocation.getCurrentPosition("
        "() => { window.__geo = 'granted'; }, e => { window.__geo = 'denied:' + e.code; }); 1");
    EXPECT_TRUE(waitFor([&] { return runScript("window.__geo") != "pending"; }));
    EXPECT_EQ(runScript("window.__geo"), "denied:1");
    runScript("document.getElementById('d').click(); 'clicked'");
    ASSERT_TRUE(waitFor([&] { return view->cancelledDownloads() == 1; }))
        << view->refusedNavigations() << " "
        << view->webView()->page()->url().toString().toStdString();
    EXPECT_TRUE(std::filesystem::is_empty(downloads.path().toStdString()));
}

TEST_F(WebPreview, TwoViewsOnOneAddressShareNoCookie) {
    LoopbackHttpServer pages([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<p>cookies</p>", "text/html");
        });
    });
    NativeAppPreviewView other(main.queue());
    other.resize(800, 600);
    other.show();
    view->model().load(pages.url("/"), true);
    other.model().load(pages.url("/"), true);
    ASSERT_TRUE(waitFor([&] {
        return shown() && other.model().presentation().banner.empty() &&
               !other.model().isWaitingForServer();
    }));
    runScript("document.cookie = 'who=first; path=/'; localStorage.setItem('k', 'v'); 'ok'");
    EXPECT_EQ(runScript("document.cookie"), "who=first");
    std::optional<std::string> seen;
    other.webView()->page()->runJavaScript(
        "document.cookie + '|' + localStorage.getItem('k')",
        [&](const QVariant& v) { seen = v.toString().toStdString(); });
    ASSERT_TRUE(waitFor([&] { return seen.has_value(); }));
    EXPECT_EQ(*seen, "|null");
    other.model().dispose();
}

// A cleared preview keeps no web view (and so no renderer); the next address makes a new one.
TEST_F(WebPreview, ClearingLetsTheWebViewGoAndTheNextAddressMakesANewOne) {
    LoopbackHttpServer pages([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<h1>page</h1>", "text/html");
        });
    });
    view->model().load(pages.url("/"), true);
    ASSERT_TRUE(waitFor([&] { return shown(); }));
    QPointer<QWebEngineView> first(view->webView());
    view->model().clear();
    EXPECT_EQ(view->webView(), nullptr);
    EXPECT_EQ(view->addressLabel()->text(), "");
    EXPECT_TRUE(view->unavailableLabel()->isVisible());
    EXPECT_TRUE(view->unavailableLabel()->text().isEmpty());
    ASSERT_TRUE(waitFor([&] { return first.isNull(); }));
    view->model().load(pages.url("/"), true);
    ASSERT_NE(view->webView(), nullptr);
    ASSERT_TRUE(waitFor([&] { return shown(); }));
    EXPECT_EQ(runScript("document.body ? document.body.innerText : 'x'"), "page");
}

// A window builds its previews at start; the web engine waits until one is really displayed
// with a page to show (an empty view would start a renderer and keep it).
TEST(WebPreviewStart, TheWebViewIsMadeWhenThePreviewIsFirstDisplayedWithAPage) {
    QtMainQueue main;
    QWidget window;
    auto* preview = new NativeAppPreviewView(main.queue(), &window);
    preview->hide();
    window.show();
    EXPECT_EQ(preview->webView(), nullptr);
    preview->show();
    EXPECT_EQ(preview->webView(), nullptr);
    preview->hide();
    preview->model().load("http://127.0.0.1:9/", false);
    preview->show();
    ASSERT_NE(preview->webView(), nullptr);
    EXPECT_EQ(preview->webView()->parentWidget(), preview);
    EXPECT_TRUE(preview->webView()->isVisible());
    EXPECT_FALSE(preview->unavailableLabel()->isVisible());
    preview->model().dispose();
}

// The page is drawn as an image, so the window holding the preview keeps its ordinary
// painting: a page drawn as an OpenGL texture would turn the whole window into one composited
// through OpenGL, for good, the page gone or not. (Only a platform with OpenGL shows the
// difference: the offscreen one has none, the program check's virtual display has.)
TEST(WebPreviewStart, AWindowThatShowedAPageKeepsItsOrdinaryPainting) {
    LoopbackHttpServer pages([](httplib::Server& s) {
        s.Get("/", [](const httplib::Request&, httplib::Response& r) {
            r.set_content("<h1>page</h1>", "text/html");
        });
    });
    QtMainQueue main;
    QWidget window;
    window.resize(800, 600);
    auto* preview = new NativeAppPreviewView(main.queue(), &window);
    preview->resize(800, 600);
    window.show();
    ASSERT_NE(window.windowHandle(), nullptr);
    EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
    preview->model().load(pages.url("/"), true);
    ASSERT_NE(preview->webView(), nullptr);
    ASSERT_TRUE(waitFor([&] {
        return preview->model().currentURL() && preview->model().presentation().banner.empty() &&
               !preview->model().isWaitingForServer() && !preview->spinner()->isVisible();
    }));
    QPointer<QWebEngineView> web(preview->webView());
    EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
    preview->model().clear();
    ASSERT_TRUE(waitFor([&] { return web.isNull(); }));
    EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
    preview->model().dispose();
}

} // namespace
