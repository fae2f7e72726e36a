/*
 * Draws the model's view of the accounts in one shared window and turns clicks into model calls.
 * render() rebuilds the whole page from model_.view() whenever the model asks or the clock ticks,
 * so widgets keep no state between renders and whatever must last belongs in the model. The rename
 * and removal dialogs are children of the window, not of the page, and so outlast a render.
 * Changes made here are posted to ChatGPTAccountsHub, and posts from other senders come back to
 * the model.
 */
#include "VavevivCode/accounts/ChatGPTAccountsWindow.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "VavevivCode/accounts/ChatGPTAccountsHub.hpp"
#include "VavevivCode/foundation/DesktopOpen.hpp"
#include "VavevivCode/foundation/QtText.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/widgets/BrandAssets.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"
#include "VavevivCode/widgets/SunkenRule.hpp"

namespace vaveviv::app {

namespace {

// The QPointer turns null when the window is deleted, so existing() then returns null and shared()
// builds a new window.
QPointer<ChatGPTAccountsWindow>& sharedWindow() {
    static QPointer<ChatGPTAccountsWindow> window;
    return window;
}

QProgressBar* spinner() {
    auto* bar = new QProgressBar;
    bar->setRange(0, 0); // busy indicator
    bar->setTextVisible(false);
    bar->setMaximumWidth(120);
    return bar;
}

JourneyButton* button(const core::AccountsWindowView::Button& state, std::function<void()> act) {
    std::optional<QString> symbol;
    // An empty symbol name becomes no symbol at all, not a symbol with an empty name.
    if (!state.symbol.empty()) symbol = qt(state.symbol);
    auto* made = new JourneyButton(qt(state.title), symbol, std::move(act));
    made->setEnabled(state.enabled);
    return made;
}

} // namespace

ChatGPTAccountsWindow& ChatGPTAccountsWindow::shared(const AppServices& services) {
    auto& window = sharedWindow();
    if (!window) {
        // The services are read only when a window is created; while one exists, those passed in
        // are ignored.
        core::AccountClient::Dependencies deps;
        deps.main = services.main;
        deps.engines = core::EngineManager(services.engineLayout);
        deps.environment = services.environment;
        window = new ChatGPTAccountsWindow(core::AccountClient::create(std::move(deps)));
        // Releasing the window releases its client, which ends the account process at once.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit,
                         [] { delete sharedWindow().data(); });
    }
    return *window;
}

ChatGPTAccountsWindow* ChatGPTAccountsWindow::existing() { return sharedWindow().data(); }

ChatGPTAccountsWindow::ChatGPTAccountsWindow(std::shared_ptr<core::AccountService> client,
                                             QWidget* parent)
    : QWidget(parent, Qt::Window), model_(std::move(client)) {
    setWindowTitle(QStringLiteral("ChatGPT Accounts"));
    // Closing only hides the window; the model and its client live on, and present() can show it
    // again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    resize(620, 560);
    JourneyStyle::fitWindow(this, std::nullopt, 24, true);

    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true); // text wraps to the window's width, content scrolls
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setFrameShape(QFrame::NoFrame);
    JourneyStyle::pin(scroll_, this, 0);

    model_.render = [this] { render(); };
    // In strict mode a malformed address gives an invalid QUrl and is not corrected. The result of
    // opening goes back to the model.
    model_.openURL = [](const std::string& url) {
        return openWithDesktop(QUrl(qt(url), QUrl::StrictMode));
    };
    model_.copyText = [](const std::string& text) {
        auto* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(qt(text));
    };
    model_.postChange = [this] { ChatGPTAccountsHub::instance().post(this); };
    connect(&ChatGPTAccountsHub::instance(), &ChatGPTAccountsHub::didChange, this,
            [this](QObject* sender) {
                // The window's own post returns through this same connection and must not count as
                // a change from elsewhere. The model is also told whether the window is on screen.
                if (sender != this) model_.changedElsewhere(isVisible());
            });
    clock_.setInterval(kClockInterval);
    connect(&clock_, &QTimer::timeout, this, [this] { clockTicked(); });
    render();
}

ChatGPTAccountsWindow::~ChatGPTAccountsWindow() {
    // model_ is a member and is destroyed only after this body, so the clock and the callbacks
    // that capture this are cut off first; a late call would otherwise render into a window being
    // torn down.
    clock_.stop();
    model_.render = nullptr;
    model_.postChange = nullptr;
}

void ChatGPTAccountsWindow::present() {
    JourneyStyle::fitWindow(this, std::nullopt, 24, false);
    show();
    raise();
    activateWindow();
    model_.present();
    // Starting a running QTimer restarts its interval, so presenting an open window again leaves
    // one clock.
    clock_.start();
}

// A tick only redraws from the model's current view; it does not ask for a refresh.
void ChatGPTAccountsWindow::clockTicked() { render(); }

void ChatGPTAccountsWindow::closeEvent(QCloseEvent* event) {
    // No ticks redraw the page while the window is closed; present() starts the clock again.
    clock_.stop();
    model_.windowWillClose();
    event->accept();
}

void ChatGPTAccountsWindow::keyPressEvent(QKeyEvent* event) {
    // Ctrl+Period counts as Escape; on macOS Qt reports the Command key as ControlModifier by
    // default.
    const bool escape = event->key() == Qt::Key_Escape ||
                        (event->key() == Qt::Key_Period &&
                         event->modifiers().testFlag(Qt::ControlModifier));
    if (!escape) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The model may refuse to close. The key is accepted either way, so it does not travel on to a
    // parent.
    if (model_.escapeCloses()) close();
    event->accept();
}

QWidget* ChatGPTAccountsWindow::alert() const {
    // Only dialogs directly under the window are considered, and the first visible one is
    // returned; a hidden one awaiting deletion is passed over.
    for (auto* child : findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible()) return child;
    }
    return nullptr;
}

void ChatGPTAccountsWindow::render() {
    // One snapshot serves the whole page, and the new page is finished before the old one is taken
    // out.
    const auto view = model_.view();
    auto* page = new QWidget;
    auto* root = new QVBoxLayout(page);
    root->setContentsMargins(24, 20, 24, 20);
    root->setSpacing(12);

    root->addWidget(JourneyStyle::label(qt(view.heading), 22, true, false));
    root->addWidget(JourneyStyle::label(qt(view.introduction), 13, false, true));

    using Area = core::AccountsWindowView::ListArea;
    switch (view.listArea) {
    case Area::rows:
        root->addWidget(sunkenRule());
        // Rules go between rows as well as around them: three rows get two here and one at each
        // end, four in all.
        for (std::size_t i = 0; i < view.rows.size(); ++i) {
            if (i > 0) root->addWidget(sunkenRule());
            root->addWidget(row(view.rows[i], view.rowsEnabled));
        }
        root->addWidget(sunkenRule());
        break;
    case Area::empty:
        root->addWidget(JourneyStyle::label(qt(view.emptyText), 13, false, false));
        break;
    case Area::spinner: root->addWidget(spinner()); break;
    case Area::nothing: break;
    }

    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    // The two sets of controls exclude each other: during a sign-in there is no button to add an
    // account or refresh, only the links and the cancel button.
    if (view.waiting) {
        controls->addWidget(spinner());
        for (const auto& link : view.linkButtons) {
            // The exact title picks the action: "Open Browser" opens the page and any other title
            // copies the link. A changed wording in the model has to be changed here too.
            const bool open = link.title == "Open Browser";
            controls->addWidget(button(link, [this, open] {
                if (open) {
                    model_.openBrowser();
                } else {
                    model_.copyLink();
                }
            }));
        }
        controls->addWidget(button(view.cancel, [this] { model_.cancelSignIn(); }));
    } else {
        auto* add = button(view.add, [this] { model_.addAccount(); });
        JourneyStyle::accent(add);
        controls->addWidget(add);
        controls->addWidget(button(view.refresh, [this] { model_.refresh(); }));
    }
    controls->addStretch(1);
    root->addLayout(controls);

    if (view.showAutoSwitch) {
        auto* box = new QCheckBox(qt(view.autoSwitchTitle));
        box->setAccessibleName(qt(view.autoSwitchTitle));
        box->setChecked(view.autoSwitch);
        box->setEnabled(view.autoSwitchEnabled);
        // clicked comes from the user's action, not from setChecked(), so drawing the box does not
        // write the setting back to the model.
        connect(box, &QCheckBox::clicked, this, [this](bool checked) {
            model_.setAutoSwitch(checked);
        });
        root->addWidget(box);
        root->addWidget(JourneyStyle::label(qt(view.autoSwitchText), 11, false, true));
        root->addWidget(JourneyStyle::label(qt(view.summary), 11, false, true));
    }

    if (!view.notice.empty()) {
        auto* box = new QFrame;
        box->setObjectName(QStringLiteral("accountsNotice"));
        box->setFrameShape(QFrame::StyledPanel);
        box->setAutoFillBackground(true);
        box->setBackgroundRole(QPalette::AlternateBase);
        auto* label = JourneyStyle::label(qt(view.notice), 13, false, false);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        JourneyStyle::pin(label, box, 10);
        root->addWidget(box);
    }
    root->addStretch(1);

    // The old page may hold the button whose click led here: let it go once the click is done.
    if (auto* old = scroll_->takeWidget()) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    // setWidget() deletes a widget the scroll area still holds at once, which is why the old page
    // had to be taken out first. The scroll area owns the new page from here on.
    scroll_->setWidget(page);
    page_ = page;
}

QWidget* ChatGPTAccountsWindow::row(const core::AccountRowView& row, bool enabled) {
    auto* widget = new QWidget;
    widget->setAccessibleName(qt(row.accessibilityLabel));
    auto* layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 4, 0, 4);

    auto* icon = new QLabel;
    icon->setFixedWidth(24);
    icon->setPixmap(symbolImage(row.active ? QStringLiteral("checkmark.circle.fill")
                                           : QStringLiteral("circle"))
                        .pixmap(18, 18));
    if (row.active) icon->setAccessibleName(QStringLiteral("Active account"));
    layout->addWidget(icon);

    auto* texts = new QVBoxLayout;
    auto* title = JourneyStyle::label(qt(row.title), 13, true, false);
    title->setWordWrap(false);
    title->setObjectName(QStringLiteral("accountTitle"));
    texts->addWidget(title);
    auto* status = JourneyStyle::label(qt(row.status), 11, false, !row.limited);
    status->setObjectName(QStringLiteral("accountStatus"));
    if (row.limited) status->setStyleSheet(QStringLiteral("color: #d97706;"));
    texts->addWidget(status);
    layout->addLayout(texts, 1);

    for (const auto& state : row.buttons) {
        // The id and kind are copied because the click comes after render() has returned and its
        // view, with this row, is gone.
        const auto id = row.id;
        const auto kind = state.kind;
        auto* made = new JourneyButton(qt(state.title), std::nullopt, [this, id, kind] {
            using Kind = core::AccountRowButton::Kind;
            switch (kind) {
            case Kind::use: model_.switchTo(id); break;
            case Kind::clearLimit: model_.clearLimit(id); break;
            case Kind::rename: openRename(id); break;
            case Kind::remove: openRemove(id); break;
            }
        });
        made->setAccessibleName(qt(state.accessibilityLabel));
        if (!state.toolTip.empty()) made->setToolTip(qt(state.toolTip));
        // Enabling is decided for the list as a whole: render() passes the same flag to every row.
        made->setEnabled(enabled);
        layout->addWidget(made);
    }
    return widget;
}

void ChatGPTAccountsWindow::openRename(const std::string& accountId) {
    const auto* account = model_.account(accountId);
    // The account may have gone since the row was drawn; then no dialog opens.
    if (account == nullptr) return;
    const auto texts = model_.renameAlert();
    auto* dialog = new QDialog(this);
    // The dialog deletes itself after closing, whichever button ended it, so nothing here keeps a
    // pointer to it.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(qt(texts.message));
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(JourneyStyle::label(qt(texts.message), 13, true, false));
    layout->addWidget(JourneyStyle::label(qt(texts.informativeText), 12, false, true));
    auto* field = new QLineEdit(qt(account->label));
    field->setPlaceholderText(QStringLiteral("Work, Personal…"));
    field->setAccessibleName(QStringLiteral("Account name"));
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox;
    auto* confirm = buttons->addButton(qt(texts.confirmTitle), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    confirm->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // The handler keeps the id, not the account pointer, as the model may change while the dialog
    // is open. Deletion on close is deferred, so the field can still be read here. Its text goes
    // to the model as typed, even when empty; Cancel never reaches this.
    connect(dialog, &QDialog::accepted, this, [this, accountId, field] {
        model_.rename(accountId, field->text().toStdString());
    });
    // open() returns at once, unlike exec(), so the focus and selection below take effect while
    // the dialog is up, and typing replaces the current name.
    dialog->open();
    field->setFocus();
    field->selectAll();
}

void ChatGPTAccountsWindow::openRemove(const std::string& accountId) {
    const auto* account = model_.account(accountId);
    if (account == nullptr) return;
    const auto texts = model_.removeAlert(account->label);
    auto* alert = new AlertDialog(this, qt(texts.message), qt(texts.informativeText),
                                  {qt(texts.confirmTitle), QStringLiteral("Cancel")},
                                  [this, accountId](int choice) {
                                      // The choice is compared with the button list above: 0 is
                                      // the confirming button and 1 is Cancel, so reordering the
                                      // titles would change what gets removed. Any value but 0
                                      // leaves the account alone.
                                      if (choice == 0) model_.remove(accountId);
                                  });
    alert->setIcon(QMessageBox::Warning);
    alert->open();
}

} // namespace vaveviv::app
