// The launcher's optional ChatGPT sign-in page, drawn from the core's sign-in states.
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QComboBox>
#include <QLineEdit>
#include <QUrl>

#include "VavevivCode/widgets/KeyboardListView.hpp"

#include "VavevivCode/accounts/ChatGPTAccountsWindow.hpp"
#include "VavevivCode/foundation/DesktopOpen.hpp"
#include "VavevivCode/launcher/LauncherWindow.hpp"
#include "VavevivCode/widgets/JourneyButton.hpp"
#include "VavevivCode/widgets/JourneyStyle.hpp"

namespace vaveviv::app {

// Switches the window's flags to the account page and hands over to signIn_->show(). It doesn't
// draw anything itself; renderSignIn() does that from the page signIn_ reports.
void LauncherWindow::showSignIn() {
    showingProjects_ = false;
    stopScan();
    accountPage_ = true;
    // Installs the desktop handlers only while openLink is unset, so one supplied earlier through
    // signIn() is kept. The same test covers copyText, so whoever sets openLink beforehand must
    // set both.
    if (!signIn_->openLink) {
        signIn_->openLink = [](const std::string& link) {
            // Strict parsing turns a malformed link into an invalid URL instead of a silently
            // corrected one. The result of opening goes back to signIn_.
            return openWithDesktop(QUrl(QString::fromStdString(link), QUrl::StrictMode));
        };
        signIn_->copyText = [](const std::string& link) {
            QGuiApplication::clipboard()->setText(QString::fromStdString(link));
        };
    }
    // Passes true only when a probe exists and its launcher pass is configured.
    signIn_->show(probe_ && probe_->config().launcherPass);
}

// Rebuilds the page from a single snapshot of the sign-in state. Widgets are created anew on each
// call and not updated in place, so nothing should keep pointers to them between calls.
void LauncherWindow::renderSignIn() {
    const auto page = signIn_->page();
    std::vector<QWidget*> views;
    const auto text = [](const std::string& value, int pixels, bool semibold, bool secondary) {
        return JourneyStyle::label(QString::fromStdString(value), pixels, semibold, secondary);
    };
    views.push_back(text(page.title, 30, true, false));
    views.push_back(text(page.text, 15, false, true));
    if (!page.message.empty()) {
        auto* message = text(page.message, 13, false, false);
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        message->setObjectName(QStringLiteral("accountMessage"));
        views.push_back(message);
    }
    if (page.spinner) {
        auto* spinner = new QProgressBar;
        // An equal minimum and maximum of 0 makes Qt show a busy indicator without a percentage.
        spinner->setRange(0, 0);
        views.push_back(spinner);
    }
    // "Open Browser" and "Copy Sign-In Link" share one row, both acting on the same link.
    QHBoxLayout* linkRow = nullptr;
    for (const auto& state : page.buttons) {
        // Captured by value, since the page snapshot is gone by the time the button is clicked.
        const auto kind = state.kind;
        std::optional<QString> symbol;
        if (!state.symbol.empty()) symbol = QString::fromStdString(state.symbol);
        auto* button = new JourneyButton(QString::fromStdString(state.title), symbol, [this, kind] {
            switch (kind) {
            case core::SignInButton::openBrowser: signIn_->openBrowser(); break;
            case core::SignInButton::copyLink: signIn_->copyLink(); break;
            case core::SignInButton::cancel: signIn_->cancelSignIn(); break;
            case core::SignInButton::manage:
                ChatGPTAccountsWindow::shared(services_).present();
                break;
            case core::SignInButton::signIn: signIn_->signIn(); break;
            case core::SignInButton::signOut: signIn_->disconnect(); break;
            case core::SignInButton::continueOn: finishWelcome(); break;
            }
        });
        button->setEnabled(state.enabled);
        if (state.returnKey) {
            button->setDefault(true);
            button->setAutoDefault(true);
        }
        if (state.accent) {
            auto palette = button->palette();
            palette.setColor(QPalette::Button, palette.color(QPalette::Highlight));
            palette.setColor(QPalette::ButtonText, palette.color(QPalette::HighlightedText));
            button->setPalette(palette);
            // Without this, the changed palette may not show behind the button.
            button->setAutoFillBackground(true);
        }
        const bool linkButton =
            kind == core::SignInButton::openBrowser || kind == core::SignInButton::copyLink;
        // The first link button creates the row, which fixes the row's place on the page; the
        // second one joins it.
        if (linkButton && linkRow == nullptr) {
            auto* row = new QWidget;
            row->setObjectName(QStringLiteral("signInLinkRow"));
            linkRow = new QHBoxLayout(row);
            linkRow->setContentsMargins(0, 0, 0, 0);
            linkRow->setSpacing(8);
            linkRow->addStretch(1);
            views.push_back(row);
        }
        if (linkButton) {
            // Inserts before the trailing stretch, which keeps the buttons at the left in their
            // given order. With only the stretch the count is 1 and the first button goes to index
            // 0; the count is then 2 and the second goes to index 1.
            linkRow->insertWidget(linkRow->count() - 1, button, 0, Qt::AlignVCenter);
        } else {
            views.push_back(button);
        }
        // Added straight after the sign-out button so the note sits beneath it, and left out when
        // that button is absent.
        if (kind == core::SignInButton::signOut && !page.note.empty()) {
            views.push_back(text(page.note, 12, false, true));
        }
    }
    // These widgets are reused by the project list. They must leave the old page before
    // setCentralWidget(), which deletes that page together with its remaining children.
    for (QWidget* constant : {static_cast<QWidget*>(search_), static_cast<QWidget*>(table_),
                              static_cast<QWidget*>(sortPicker_),
                              static_cast<QWidget*>(datesStatus_), static_cast<QWidget*>(empty_)}) {
        constant->hide();
        constant->setParent(this);
    }
    auto* scroll = centered(views);
    setCentralWidget(scroll);
    otherPage_ = scroll;
    // The previous page is being deleted, so its pointer is cleared to keep later code from using
    // it.
    projectsPage_ = nullptr;
}

} // namespace vaveviv::app
