// ctest-labels: s22
// The source control window's widgets: first through a scripted request callback (what the
// rows, labels and controls show, keys, row buttons and sheets, and engine text shown as plain
// characters), then against the built engine in temporary git repositories with an isolated
// git configuration.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "AppTestSupport.hpp"
#include "RecordingRequests.hpp"
#include "TextFitCheck.hpp"
#include "VavevivCode/foundation/QtMainQueue.hpp"
#include "VavevivCode/source_control/SourceControlGraphView.hpp"
#include "VavevivCode/source_control/SourceControlRemoteBar.hpp"
#include "VavevivCode/source_control/SourceControlStatusTable.hpp"
#include "VavevivCode/source_control/SourceControlWindow.hpp"
#include "VavevivCode/widgets/ElidedLabel.hpp"
#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Identity.hpp"
#include "VavevivCodeCore/workspace/window/WorkerPayloadChecks.hpp"
#include "WidgetTestSupport.hpp"

namespace {

using namespace std::chrono_literals;
namespace app = vaveviv::app;
namespace core = vaveviv::core;
using core::Json;
using vaveviv::testing::TempFolder;
using vaveviv::testing::waitFor;
using vaveviv::testing::writeFile;

using Sent = vaveviv::testing::RecordingRequests<vaveviv::testing::MethodRequest>::Sent;

struct ScriptedEngine {
    vaveviv::testing::RecordingRequests<vaveviv::testing::MethodRequest> sent{
        vaveviv::testing::Answered::dropped};
    core::SourceControlRequest callback() {
        return [this](const std::string& method, Json params, core::Completion completion) {
            sent.send({method, std::move(params)}, std::move(completion));
        };
    }
    std::vector<std::string> methods() const { return sent.methods(); }
    const Sent* find(const std::string& method) const { return sent.pending(method); }
    bool reply(const std::string& method, core::RequestResult result) {
        return sent.answer(method, std::move(result));
    }
};

template <class T> T* child(QWidget* window, const char* name) {
    return window->findChild<T*>(QLatin1String(name));
}

QString labelText(QWidget* window, const char* name) {
    if (auto* elided = child<vaveviv::app::ElidedLabel>(window, name)) return elided->fullText();
    return child<QLabel>(window, name)->text();
}

bool enabled(QWidget* window, const char* name) {
    return child<QWidget>(window, name)->isEnabled();
}

QStringList tableRows(QTableView* table) {
    QStringList rows;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        rows << table->model()->index(row, 0).data().toString();
    }
    return rows;
}

QRect rowButtonRect(app::SourceControlWindow& window, int row, std::size_t button) {
    auto* table = window.table();
    const auto rect = table->visualRect(table->model()->index(row, 0));
    return window.statusDelegate()->buttonRects(rect, row).at(button);
}

template <class T> T* topDialog(QWidget* window) {
    for (auto* dialog : window->findChildren<T*>()) {
        if (dialog->isVisible()) return dialog;
    }
    return nullptr;
}

void clickDialogButton(QDialog* dialog, const QString& title) {
    for (auto* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->text() == title) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << title.toStdString();
}

Json entry(const std::string& path, const std::string& status, bool staged, bool unstaged,
           bool untracked) {
    return Json{{"path", path},     {"name", path},         {"status", status},
                {"staged", staged}, {"unstaged", unstaged}, {"untracked", untracked}};
}

struct ScriptedWindowTest : ::testing::Test {
    ScriptedEngine engine;
    std::unique_ptr<app::SourceControlWindow> window;
    std::vector<std::string> opened;

    void SetUp() override {
        window = std::make_unique<app::SourceControlWindow>(QStringLiteral("/work/demo"),
                                                            engine.callback());
        window->model().openURL = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        window->present();
    }
    void TearDown() override {
        for (auto* dialog : window->findChildren<QDialog*>()) dialog->close();
        window->close();
        window.reset();
    }
};

TEST_F(ScriptedWindowTest, TheFirstStatusDrawsSectionsControlsHistoryAndCommitKeys) {
    EXPECT_EQ(engine.methods(), (std::vector<std::string>{"changes.list", "changes.list"}));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Source Control — demo"));
    ASSERT_TRUE(
        engine.reply("changes.list", Json{{"isGitRepo", true},
                                          {"branch", "main"},
                                          {"hasRemote", false},
                                          {"ahead", 0},
                                          {"behind", 0},
                                          {"entries",
                                           {entry("a.txt", "modified", true, true, false),
                                            entry("new.txt", "untracked", false, false, true)}}}));
    EXPECT_EQ(tableRows(window->table()),
              (QStringList{"STAGED CHANGES (1)", "a.txt", "CHANGES (2)", "a.txt", "new.txt"}));
    EXPECT_EQ(window->table()->currentIndex().row(), 1);
    EXPECT_EQ(labelText(window.get(), "diffTitleLabel"), QStringLiteral("a.txt (Staged)"));
    EXPECT_EQ(labelText(window.get(), "syncStatusLabel"), QStringLiteral("Local only"));
    EXPECT_FALSE(window->remoteBanner()->isHidden());
    EXPECT_EQ(window->remoteBanner()->maximumHeight(), 38);
    EXPECT_TRUE(window->initBanner()->isHidden());
    for (const char* name : {"fetchBtn", "pullBtn", "pushBtn", "syncBtn", "commitPushBtn"}) {
        EXPECT_FALSE(enabled(window.get(), name)) << name;
    }
    for (const char* name : {"commitBtn", "unstageAllBtn", "stageAllBtn", "refreshBtn"}) {
        EXPECT_TRUE(enabled(window.get(), name)) << name;
    }
    EXPECT_TRUE(child<QWidget>(window.get(), "openGitHubBtn")->isHidden());
    EXPECT_EQ(engine.find("changes.read")->params,
              Json::parse(R"({"path":"a.txt","staged":true,"offset":0,"limit":65536})"));
    ASSERT_TRUE(
        engine.reply("changes.read", Json{{"text", "--- a/a.txt\n+++ b/a.txt\n-old\n+new\n"}}));
    EXPECT_EQ(window->diffView()->toPlainText(),
              QStringLiteral("--- a/a.txt\n+++ b/a.txt\n-old\n+new\n"));

    ASSERT_TRUE(engine.reply("git.log",
                             Json::parse(R"({"commits":[{"hash":"1234567890abcdef",)"
                                         R"("subject":"init","isHead":true,)"
                                         R"("refs":["main","origin/main"]},{"shortHash":"x"}]})")));
    auto* graph = window->graphView()->table();
    ASSERT_EQ(graph->model()->rowCount(), 1);
    EXPECT_EQ(graph->model()->index(0, 0).data().toString(), QStringLiteral("init"));
    EXPECT_EQ(graph->model()->index(0, 0).data(Qt::ToolTipRole).toString(),
              Qt::convertFromPlainText(QStringLiteral("1234567 · init\n · ")));
    EXPECT_FALSE(window->graphView()->fetchButton()->isEnabled());
    EXPECT_TRUE(window->graphView()->refreshButton()->isEnabled());

    engine.sent.forget();
    auto* field = window->commitField();
    QTest::keyClicks(field, QStringLiteral("   "));
    QTest::keyClick(field, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(labelText(window.get(), "noticeLabel"),
              QStringLiteral("Enter a commit message first."));
    EXPECT_TRUE(engine.sent.empty());
    field->clear();
    QTest::keyClicks(field, QStringLiteral("  fix: typo "));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_TRUE(engine.sent.empty()) << "plain Return stays with the field";
    QTest::keyClick(field, Qt::Key_Enter, Qt::ControlModifier | Qt::KeypadModifier);
    ASSERT_EQ(engine.methods(), std::vector<std::string>{"git.commit"});
    EXPECT_EQ(engine.sent.front().params,
              Json::parse(R"({"message":"fix: typo","autoStage":true,"push":false,)"
                          R"("amend":false})"));
    ASSERT_TRUE(engine.reply("git.commit", Json{{"ok", false}}));
    EXPECT_EQ(labelText(window.get(), "noticeLabel"), QStringLiteral("Git operation failed."));
    EXPECT_EQ(field->text(), QStringLiteral("  fix: typo "));
    EXPECT_TRUE(engine.sent.empty());
}

TEST_F(ScriptedWindowTest, EngineAndRepositoryTextShowsAsItsCharacters) {
    const std::string markup = "<b>x</b>";
    ASSERT_TRUE(engine.reply("changes.list",
                             Json{{"isGitRepo", true},
                                  {"branch", markup},
                                  {"hasRemote", true},
                                  {"entries", {entry(markup, "modified", false, true, false)}}}));
    ASSERT_TRUE(
        engine.reply("git.branchList", Json{{"branches", {"main", markup}}, {"current", markup}}));
    auto* branches = child<QComboBox>(window.get(), "branchPopup");
    ASSERT_EQ(branches->count(), 2);
    EXPECT_EQ(branches->currentText(), QString::fromStdString(markup));
    EXPECT_EQ(tableRows(window->table()).back(), QString::fromStdString(markup));
    EXPECT_EQ(window->table()->model()->index(1, 0).data(Qt::ToolTipRole).toString(),
              Qt::convertFromPlainText(QString::fromStdString(markup)));
    ASSERT_TRUE(engine.reply(
        "git.githubStatus",
        Json{{"hasRemote", true}, {"webUrl", "https://github.com/o/r"}, {"remoteName", "o&r<i>"}}));
    auto* gitHub = child<QPushButton>(window.get(), "openGitHubBtn");
    EXPECT_FALSE(gitHub->isHidden());
    EXPECT_EQ(gitHub->text(), QStringLiteral("o&&r<i>"));
    EXPECT_EQ(gitHub->toolTip(), Qt::convertFromPlainText(QStringLiteral(
                                     "Open https://github.com/o/r in your browser")));
    gitHub->click();
    EXPECT_EQ(opened, std::vector<std::string>{"https://github.com/o/r"});

    window->model().refreshAll();
    ASSERT_TRUE(engine.reply(
        "changes.list", core::RequestResult(std::unexpected(core::BridgeError{"<b>boom</b>"}))));
    auto* notice = child<QLabel>(window.get(), "noticeLabel");
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    EXPECT_EQ(notice->text(), QStringLiteral("<b>boom</b>"));
    for (auto* label : window->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    }

    for (const char* unsafe : {"https://user:ghp_x@github.com/o/r", "file:///tmp", "vscode://x"}) {
        window->model().refreshAll();
        ASSERT_TRUE(engine.reply(
            "changes.list",
            Json{{"isGitRepo", true}, {"hasRemote", true}, {"entries", Json::array()}}));
        ASSERT_TRUE(
            engine.reply("git.githubStatus",
                         Json{{"hasRemote", true}, {"webUrl", unsafe}, {"remoteName", "o/r"}}));
        EXPECT_TRUE(gitHub->isHidden()) << unsafe;
    }
}

TEST_F(ScriptedWindowTest, RowButtonsActOnTheirRowAndDiscardAsksFirst) {
    ASSERT_TRUE(
        engine.reply("changes.list", Json{{"isGitRepo", true},
                                          {"hasRemote", false},
                                          {"entries",
                                           {entry("README.md", "modified", false, true, false),
                                            entry("new.txt", "untracked", false, false, true)}}}));
    engine.sent.forget();
    window->resize(980, 660);
    QCoreApplication::processEvents();
    auto* viewport = window->table()->viewport();
    // The untracked row has only its stage button.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowButtonRect(*window, 2, 0).center());
    ASSERT_EQ(engine.methods(), std::vector<std::string>{"git.stage"});
    EXPECT_EQ(engine.sent.front().params, (Json{{"path", "new.txt"}}));
    EXPECT_EQ(window->table()->currentIndex().row(), 1) << "a button click selects nothing";
    engine.sent.forget();

    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowButtonRect(*window, 1, 0).center());
    EXPECT_TRUE(engine.sent.empty());
    auto* alert = topDialog<QMessageBox>(window.get());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("Discard changes to README.md?"));
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    clickDialogButton(alert, QStringLiteral("Cancel"));
    EXPECT_TRUE(engine.sent.empty());

    QTest::mouseClick(viewport, Qt::LeftButton, {}, rowButtonRect(*window, 1, 0).center());
    alert = topDialog<QMessageBox>(window.get());
    ASSERT_NE(alert, nullptr);
    window->model().refreshAll();
    ASSERT_TRUE(
        engine.reply("changes.list", Json{{"isGitRepo", true},
                                          {"hasRemote", false},
                                          {"entries",
                                           {entry("aaa.txt", "added", true, false, false),
                                            entry("README.md", "modified", false, true, false)}}}));
    engine.sent.forget();
    clickDialogButton(alert, QStringLiteral("Discard"));
    ASSERT_EQ(engine.methods(), std::vector<std::string>{"git.discard"});
    EXPECT_EQ(engine.sent.front().params, (Json{{"path", "README.md"}}));
}

TEST_F(ScriptedWindowTest, TheNewBranchSheetCreatesTrimmedNamesOnly) {
    ASSERT_TRUE(
        engine.reply("changes.list", Json{{"isGitRepo", true}, {"entries", Json::array()}}));
    engine.sent.forget();
    child<QPushButton>(window.get(), "newBranchBtn")->click();
    auto* sheet = topDialog<QDialog>(window.get());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    auto* field = sheet->findChild<QLineEdit*>();
    EXPECT_EQ(field->placeholderText(), QStringLiteral("feature/my-branch"));
    QTest::keyClicks(field, QStringLiteral("  "));
    clickDialogButton(sheet, QStringLiteral("Create"));
    EXPECT_TRUE(engine.sent.empty());
    child<QPushButton>(window.get(), "newBranchBtn")->click();
    sheet = topDialog<QDialog>(window.get());
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->findChild<QLineEdit*>(), QStringLiteral(" feature/x "));
    clickDialogButton(sheet, QStringLiteral("Create"));
    ASSERT_EQ(engine.methods(), std::vector<std::string>{"git.checkout"});
    EXPECT_EQ(engine.sent.front().params, (Json{{"target", "feature/x"}, {"create", true}}));
}

TEST_F(ScriptedWindowTest, ClosingDisposesAndForgets) {
    int closes = 0;
    window->onClose = [&] { ++closes; };
    window->close();
    window->close();
    EXPECT_EQ(closes, 1);
    ASSERT_TRUE(
        engine.reply("changes.list", Json{{"isGitRepo", true}, {"entries", Json::array()}}));
    EXPECT_EQ(window->table()->model()->rowCount(), 0);
    window->graphView()->refreshButton()->click();
    EXPECT_EQ(engine.methods(), std::vector<std::string>{"changes.list"});
}

TEST(SourceControlWindowKeys, CtrlWAndEscapeCloseTheWindow) {
    for (const auto& keys : {QKeySequence(Qt::CTRL | Qt::Key_W), QKeySequence(Qt::Key_Escape)}) {
        SCOPED_TRACE(keys.toString().toStdString());
        ScriptedEngine engine;
        app::SourceControlWindow window(QStringLiteral("/work/demo"), engine.callback());
        int closes = 0;
        window.onClose = [&] { ++closes; };
        window.present();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keySequence(&window, keys);
        EXPECT_EQ(closes, 1);
        EXPECT_FALSE(window.isVisible());
    }
}

// ---- Against the built engine ----

bool ghInstalled() {
    for (const char* path : {"/usr/bin/gh", "/usr/local/bin/gh", "/opt/homebrew/bin/gh"}) {
        if (::access(path, X_OK) == 0) return true;
    }
    return false;
}

struct EngineSourceControlTest : ::testing::Test {
    TempFolder temp;
    app::QtMainQueue main;
    core::SettingsStore defaults{temp / "config"};
    std::vector<std::shared_ptr<core::RuntimeClient>> clients;
    std::vector<std::string> opened;

    // Git for the test's own set-up, with the same isolated configuration as the engine's.
    std::string git(const std::string& arguments) const {
        return "env -i HOME='" + temp.path() + "' PATH=/usr/bin:/bin GIT_CONFIG_NOSYSTEM=1 " +
               "XDG_CONFIG_HOME='" + (temp / "xdg") + "' git " + arguments;
    }
    void run(const std::string& command) const {
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }

    std::shared_ptr<core::RuntimeClient> connect(const std::string& folder) {
        core::RuntimeClient::Dependencies deps;
        deps.main = &main.queue();
        deps.engines = core::EngineManager({temp / "app", temp / "app", temp.path(), false});
        deps.environment = {{"HOME", temp.path()},
                            {"PATH", "/usr/bin:/bin"},
                            {"USER", "tester"},
                            {"GIT_CONFIG_NOSYSTEM", "1"},
                            {"XDG_CONFIG_HOME", temp / "xdg"},
                            {"VAVEVIV_MICRO", VAVEVIV_ENGINE_PATH},
                            {"VAVEVIV_OFFLINE_PRICING", "1"},
                            {"OPENAI_API_KEY", "sk-test"},
                            {"OPENAI_BASE_URL", "http://127.0.0.1:9/v1"}};
        deps.workerEnvironment = [] { return core::Environment{}; };
        deps.defaults = &defaults;
        deps.admissionLock = temp / "admission.lock";
        deps.payloads = core::workerPayloadChecks();
        auto client = core::RuntimeClient::create(
            std::move(deps), std::nullopt, std::nullopt, 15,
            std::make_shared<core::RunSleepAssertion>(
                [] { return std::optional<std::uint32_t>(1); }, [](std::uint32_t) {}));
        client->start(folder);
        EXPECT_TRUE(waitFor([&] { return client->isReady() || client->closed(); }, 30s));
        clients.push_back(client);
        return client;
    }
    std::unique_ptr<app::SourceControlWindow> openWindow(
        const std::string& folder, std::shared_ptr<core::RuntimeClient> client) {
        std::weak_ptr<core::RuntimeClient> weak = client;
        auto window = std::make_unique<app::SourceControlWindow>(
            QString::fromStdString(folder),
            [weak](const std::string& method, Json params, core::Completion completion) {
                if (auto live = weak.lock()) {
                    live->request(method, std::move(params), core::makeUuid(),
                                  std::move(completion));
                }
            });
        window->model().openURL = [this](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        window->resize(980, 660);
        window->present();
        return window;
    }
    void TearDown() override {
        for (auto& client : clients) {
            if (!client->closed()) client->fail("Test over.");
        }
        waitFor(
            [&] {
                for (auto& client : clients) {
                    if (!client->exitStatus()) return false;
                }
                return true;
            },
            10s);
    }
};

QString notice(QWidget* window) { return labelText(window, "noticeLabel"); }

// Changes made outside the window show after a refresh once the engine's short-lived status
// answer has expired: presses Refresh until `done` holds.
bool refreshUntil(QWidget* window, const std::function<bool()>& done) {
    auto* refresh = child<QPushButton>(window, "refreshBtn");
    for (int attempt = 0; attempt < 60; ++attempt) {
        refresh->click();
        if (waitFor(done, 500ms)) return true;
    }
    return done();
}

TEST_F(EngineSourceControlTest, EverydayWorkInARepository) {
    if (ghInstalled())
        GTEST_SKIP() << "the GitHub tool is installed here; its status would go online";
    const auto folder = temp / "workspace";
    writeFile(folder + "/README.md", "hello\n");
    run(git("-C '" + folder + "' init -b main"));
    auto client = connect(folder);
    ASSERT_TRUE(client->isReady()) << client->failure().value_or("");
    auto window = openWindow(folder, client);
    auto* w = window.get();
    auto* table = window->table();

    ASSERT_TRUE(waitFor(
        [&] {
            return tableRows(table) == QStringList{"CHANGES (1)", "README.md"};
        },
        30s))
        << tableRows(table).join("|").toStdString();
    EXPECT_EQ(window->model().items()[1].statusBadge, "U");
    ASSERT_TRUE(waitFor([&] { return window->diffView()->toPlainText().contains("+hello"); }, 30s));
    EXPECT_EQ(labelText(w, "diffTitleLabel"), QStringLiteral("README.md (Working Tree)"));

    child<QPushButton>(w, "stageAllBtn")->click();
    ASSERT_TRUE(waitFor([&] { return tableRows(table).value(0) == "STAGED CHANGES (1)"; }, 30s));
    EXPECT_EQ(window->model().items()[1].statusBadge, "A");

    QTest::keyClicks(window->commitField(), QStringLiteral("first"));
    QTest::keyClick(window->commitField(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return notice(w) == "Committed changes."; }, 30s))
        << notice(w).toStdString();
    EXPECT_TRUE(window->commitField()->text().isEmpty());
    auto* graph = window->graphView()->table();
    ASSERT_TRUE(waitFor(
        [&] { return table->model()->rowCount() == 0 && graph->model()->rowCount() == 1; }, 30s));
    const auto head = window->model().graph().row(0);
    EXPECT_EQ(head->subject, "first");
    EXPECT_TRUE(head->rail.hollowDot());
    EXPECT_EQ(head->badge, " main ");

    // A bare origin: the bar goes away and Push sets the upstream.
    const auto origin = temp / "origin.git";
    run(git("init --bare -b main '" + origin + "'"));
    run(git("-C '" + folder + "' remote add origin '" + origin + "'"));
    ASSERT_TRUE(refreshUntil(
        w, [&] { return window->remoteBanner()->isHidden() && window->model().hasRemote(); }));
    child<QPushButton>(w, "pushBtn")->click();
    ASSERT_TRUE(waitFor([&] { return notice(w) == "Pushed to remote."; }, 30s))
        << notice(w).toStdString();

    // A push the remote refuses after the commit was made.
    writeFile(origin + "/hooks/pre-receive", "#!/bin/sh\necho 'refused by policy' >&2\nexit 1\n",
              true);
    writeFile(folder + "/README.md", "hello again\n");
    ASSERT_TRUE(
        refreshUntil(w, [&] { return child<QPushButton>(w, "commitPushBtn")->isEnabled(); }));
    QTest::keyClicks(window->commitField(), QStringLiteral("second"));
    child<QPushButton>(w, "commitPushBtn")->click();
    ASSERT_TRUE(waitFor([&] { return child<QPushButton>(w, "pushBtn")->text() == "Push ↑1"; }, 60s))
        << notice(w).toStdString();
    EXPECT_TRUE(notice(w).contains("refused by policy") || notice(w).contains("rejected"))
        << notice(w).toStdString();
    EXPECT_TRUE(window->commitField()->text().isEmpty());
    EXPECT_EQ(table->model()->rowCount(), 0);
    std::filesystem::remove(origin + "/hooks/pre-receive");

    // A discard answered after a staged file appeared above the row.
    writeFile(folder + "/README.md", "changed\n");
    ASSERT_TRUE(refreshUntil(w, [&] {
        return tableRows(table) == QStringList{"CHANGES (1)", "README.md"};
    }));
    QCoreApplication::processEvents();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rowButtonRect(*window, 1, 0).center());
    auto* alert = topDialog<QMessageBox>(w);
    ASSERT_NE(alert, nullptr);
    writeFile(folder + "/aaa.txt", "new\n");
    run(git("-C '" + folder + "' add aaa.txt"));
    ASSERT_TRUE(refreshUntil(w, [&] {
        return tableRows(table).value(0) == "STAGED CHANGES (1)" && tableRows(table).size() == 4;
    }));
    window->table()->selectRow(3);
    ASSERT_TRUE(
        waitFor([&] { return window->diffView()->toPlainText().contains("+changed"); }, 30s));
    const auto picture = std::filesystem::current_path() / "source-control.png";
    EXPECT_TRUE(window->grab().save(QString::fromStdString(picture.string())));
    std::cout << "saved " << picture.string() << "\n";
    clickDialogButton(alert, QStringLiteral("Discard"));
    ASSERT_TRUE(waitFor([&] { return notice(w) == "Discarded README.md."; }, 30s))
        << notice(w).toStdString();
    EXPECT_EQ(vaveviv::testing::readFile(folder + "/README.md"), "hello again\n");
    ASSERT_TRUE(waitFor(
        [&] {
            return tableRows(table) == QStringList{"STAGED CHANGES (1)", "aaa.txt"};
        },
        30s));

    child<QPushButton>(w, "newBranchBtn")->click();
    auto* sheet = topDialog<QDialog>(w);
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->findChild<QLineEdit*>(), QStringLiteral("feature/x"));
    clickDialogButton(sheet, QStringLiteral("Create"));
    ASSERT_TRUE(waitFor([&] { return notice(w) == "Created and switched to feature/x."; }, 30s))
        << notice(w).toStdString();
    ASSERT_TRUE(waitFor(
        [&] { return child<QComboBox>(w, "branchPopup")->currentText() == "feature/x"; }, 30s));
    window->close();
}

// A file whose path has non-ASCII letters and a space is listed, diffed and staged under its
// own name, as git would otherwise print it escaped in octal.
TEST_F(EngineSourceControlTest, APathWithNonAsciiLettersAndASpaceIsListedAsNamed) {
    const auto folder = temp / "workspace";
    const std::string path = "données/résumé final.txt";
    writeFile(folder + "/" + path, "one\n");
    run(git("-C '" + folder + "' init -b main"));
    run(git("-C '" + folder + "' add -A"));
    run(git("-C '" + folder + "' -c user.name=T -c user.email=t@example.com commit -m base"));
    writeFile(folder + "/" + path, "two\n");
    auto client = connect(folder);
    ASSERT_TRUE(client->isReady()) << client->failure().value_or("");
    auto window = openWindow(folder, client);
    auto* table = window->table();

    ASSERT_TRUE(waitFor([&] { return tableRows(table).value(0) == "CHANGES (1)"; }, 30s))
        << tableRows(table).join("|").toStdString();
    ASSERT_EQ(window->model().items().size(), 2u);
    EXPECT_EQ(window->model().items()[1].path, path);
    EXPECT_EQ(window->model().items()[1].statusBadge, "M");
    EXPECT_EQ(tableRows(table).value(1).toStdString().find("\\303"), std::string::npos)
        << tableRows(table).join("|").toStdString();
    ASSERT_TRUE(waitFor([&] { return window->diffView()->toPlainText().contains("+two"); }, 30s))
        << window->diffView()->toPlainText().toStdString();

    child<QPushButton>(window.get(), "stageAllBtn")->click();
    ASSERT_TRUE(
        waitFor([&] { return tableRows(table).value(0) == "STAGED CHANGES (1)"; }, 30s));
    EXPECT_EQ(window->model().items()[1].path, path);
    window->close();
}

TEST_F(EngineSourceControlTest, APlainFolderOffersToInitialise) {
    if (ghInstalled())
        GTEST_SKIP() << "the GitHub tool is installed here; its status would go online";
    const auto folder = temp / "plain tally café application with a long name";
    writeFile(folder + "/notes.txt", "x\n");
    auto client = connect(folder);
    ASSERT_TRUE(client->isReady()) << client->failure().value_or("");
    auto window = openWindow(folder, client);
    auto* w = window.get();
    ASSERT_TRUE(waitFor([&] { return !window->initBanner()->isHidden(); }, 30s));
    EXPECT_EQ(window->initBanner()->maximumHeight(), 42);
    EXPECT_EQ(labelText(w, "syncStatusLabel"), QStringLiteral("Unversioned"));
    // Narrow, the repository's name, the banner and the status end in "…" with the
    // whole text in their tooltips; none is cut by the buttons beside it.
    // A screen narrower than the window would like: the window is held at 1000 pixels.
    window->setMinimumWidth(1);
    window->resize(1000, window->height());
    QCoreApplication::processEvents();
    for (auto* part :
         {child<QWidget>(w, "initBanner"), child<QWidget>(w, "repoLabel")->parentWidget()})
        for (const auto& cut : vaveviv::testing::unfittedTexts(part)) ADD_FAILURE() << cut;
    EXPECT_GT(child<QWidget>(w, "repoLabel")->width(), 1) << "the name is never squeezed away";
    EXPECT_TRUE(window->remoteBanner()->isHidden());
    for (auto* button : w->findChildren<QPushButton*>()) {
        const bool expected =
            button->objectName() == "refreshBtn" || button->objectName() == "initBtn";
        if (button->parentWidget() == window->remoteBanner() || button->isHidden() ||
            button->objectName().isEmpty()) {
            continue;
        }
        EXPECT_EQ(button->isEnabled(), expected) << button->objectName().toStdString();
    }
    EXPECT_FALSE(child<QComboBox>(w, "branchPopup")->isEnabled());
    child<QPushButton>(w, "initBtn")->click();
    ASSERT_TRUE(waitFor([&] { return notice(w) == "Initialized Git repository."; }, 30s))
        << notice(w).toStdString();
    ASSERT_TRUE(waitFor([&] { return window->initBanner()->isHidden(); }, 30s));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/.git"));
    window->close();
}

} // namespace
