// The launcher's integration-probe steps; linked only into builds with the test hooks.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QStyle>

#include "VavevivCode/launcher/LauncherWindow.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"
#include "VavevivCodeCore/launcher/ProjectLibrary.hpp"

namespace vaveviv::app {

// Maps one step name to the launcher's own page, table and palette operations, and does nothing
// unless a probe is attached whose configuration asks for the launcher pass. A step acts on
// whatever the earlier ones left, such as the listed entries, so the order of steps shapes what a
// capture shows. A name that matches no branch is ignored without a report.
void LauncherWindow::navigateProbe(const std::string& step) {
    if (!(probe_ && probe_->config().launcherPass)) return;
    if (step == "splash") {
        showWelcome(true);
    } else if (step == "welcome") {
        showWelcome(false);
    } else if (step == "signin") {
        showSignIn();
    } else if (step == "projects") {
        search_->clear();
        showProjects();
    } else if (step == "sort-modified") {
        sortPicker_->setCurrentIndex(1);
        // Called directly as well, because Qt signals no index change when entry 1 is already the
        // current one.
        sortChanged(1);
    } else if (step == "select-first") {
        if (!entries_.empty()) table_->selectRow(0);
    } else if (step == "select-unavailable") {
        // Table row i stands for entries_[i]. The first unavailable folder ends the search;
        // without one the selection stays as it was.
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            if (!core::isAvailableFolder(entries_[i].path)) {
                table_->selectRow(static_cast<int>(i));
                table_->scrollTo(model_->index(static_cast<int>(i), 0));
                break;
            }
        }
    } else if (step == "new-project") {
        if (onCreateProject) onCreateProject();
    } else if (step == "dark" || step == "light") {
        // Both looks start from the style's standard palette, so "light" replaces the colours an
        // earlier "dark" set.
        auto palette = QApplication::style()->standardPalette();
        if (step == "dark") {
            palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            palette.setColor(QPalette::WindowText, Qt::white);
            palette.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
            palette.setColor(QPalette::Text, Qt::white);
            palette.setColor(QPalette::Button, QColor(0x3c, 0x3c, 0x3c));
            palette.setColor(QPalette::ButtonText, Qt::white);
            palette.setColor(QPalette::PlaceholderText, QColor(0xa0, 0xa0, 0xa0));
        }
        setPalette(palette);
    } else if (step == "narrow-projects") {
        const auto origin = pos();
        resize(720, 480);
        move(origin);
        showProjects();
    }
}

} // namespace vaveviv::app
