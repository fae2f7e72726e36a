#pragma once
// The one ChatGPT accounts window of the application: add an account through the browser, see
// each account's plan and usage-limit state, switch, rename, remove, clear a recorded limit and
// turn automatic switching on or off. It talks to the engine's account service through a client
// of its own; every decision is the core's window model, and this class only draws it.

#include <functional>
#include <memory>
#include <string>

#include <QTimer>
#include <QWidget>

#include "VavevivCode/foundation/AppServices.hpp"
#include "VavevivCodeCore/accounts/ChatGPTAccountsWindowModel.hpp"

class QCheckBox;
class QScrollArea;

namespace vaveviv::app {

class ChatGPTAccountsWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClockInterval = 30000; // remaining times move on without a request

    // The application's window, created on first use with a client without overrides.
    static ChatGPTAccountsWindow& shared(const AppServices& services);
    static ChatGPTAccountsWindow* existing();

    explicit ChatGPTAccountsWindow(std::shared_ptr<core::AccountService> client,
                                   QWidget* parent = nullptr);
    ~ChatGPTAccountsWindow() override;

    // Shows the window in front and loads the list.
    void present();
    // What the 30-second clock does.
    void clockTicked();

    core::ChatGPTAccountsWindowModel& model() { return model_; }
    QWidget* page() const { return page_; }
    const QTimer& clock() const { return clock_; }
    // The open rename or removal alert, if any.
    QWidget* alert() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void render();
    QWidget* row(const core::AccountRowView& row, bool enabled);
    void openRename(const std::string& accountId);
    void openRemove(const std::string& accountId);

    core::ChatGPTAccountsWindowModel model_;
    QScrollArea* scroll_ = nullptr;
    QWidget* page_ = nullptr;
    QTimer clock_;
};

} // namespace vaveviv::app
