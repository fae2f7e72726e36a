// The memory window's side of the integration probe: a report of what the panel shows and one
// scripted step at a time, each doing what the matching user action does. Linked only into
// programs built with the test hooks.
#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>

#include "VavevivCode/conversations/ConversationMemoryPanel.hpp"
#include "VavevivCode/widgets/AlertDialog.hpp"
#include "VavevivCode/widgets/KeyboardListView.hpp"

namespace vaveviv::app {
namespace {

using Texts = core::ConversationMemoryProbeTexts;

// The system's dark or light look, as far as the panel's controls draw it.
QPalette appearance(bool dark) {
    const auto rgb = [](int r, int g, int b) { return QColor(r, g, b); };
    QPalette p;
    p.setColor(QPalette::Window, dark ? rgb(30, 30, 32) : rgb(246, 246, 248));
    p.setColor(QPalette::WindowText, dark ? rgb(235, 235, 240) : rgb(20, 20, 22));
    p.setColor(QPalette::Base, dark ? rgb(22, 22, 24) : Qt::white);
    p.setColor(QPalette::AlternateBase, dark ? rgb(40, 40, 44) : rgb(236, 236, 240));
    p.setColor(QPalette::Text, dark ? rgb(235, 235, 240) : rgb(20, 20, 22));
    p.setColor(QPalette::Button, dark ? rgb(48, 48, 52) : rgb(250, 250, 252));
    p.setColor(QPalette::ButtonText, dark ? rgb(235, 235, 240) : rgb(20, 20, 22));
    p.setColor(QPalette::PlaceholderText, dark ? rgb(150, 150, 158) : rgb(120, 120, 128));
    p.setColor(QPalette::Highlight, dark ? rgb(10, 132, 255) : rgb(0, 122, 255));
    p.setColor(QPalette::HighlightedText, Qt::white);
    // Disabled controls read as disabled in either look.
    const auto muted = dark ? rgb(110, 110, 118) : rgb(160, 160, 168);
    // setColor() without a group writes the active, inactive and disabled groups alike. These
    // three roles therefore have to be set after the general ones, which would otherwise overwrite
    // the muted colour.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    return p;
}

// isAncestorOf() doesn't count a widget as its own ancestor, hence the separate comparison. Having
// no focus widget gives false.
bool within(const QWidget* ancestor, const QWidget* widget) {
    return widget != nullptr && (widget == ancestor || ancestor->isAncestorOf(widget));
}

} // namespace

// Measures the panel's widgets into plain facts and leaves the report to the core, which joins
// them with the panel's state. Nothing is changed, so it can run between any two steps.
core::Json ConversationMemoryPanel::diagnostics() const {
    core::ConversationMemoryScreenFacts screen;
    screen.panel = true;
    screen.visible = isVisible();
    screen.editorWidth = c_.name->width();
    screen.frameWidth = frameGeometry().width();
    screen.frameHeight = frameGeometry().height();
    // isHidden() tells whether the comparison itself was hidden. isVisible() would also be false
    // whenever the panel as a whole isn't shown.
    screen.comparisonVisible = !c_.comparison->isHidden();
    // The comparison's rectangle is moved into panel coordinates before the test. In a panel 500
    // wide, one starting at 20 and 490 wide would reach 510 and not fit.
    const QRect comparison(c_.comparison->mapTo(this, QPoint(0, 0)), c_.comparison->size());
    screen.comparisonFits = rect().contains(comparison);
    screen.draftViewportHeight = c_.content->height();
    // This is the panel's own focus child, which is known even while its window isn't the active
    // one.
    const auto* focus = focusWidget();
    // The list and the draft editor also count when a child of theirs has the focus. Focus
    // elsewhere leaves the field at its default.
    if (within(c_.table, focus))
        screen.focus = "list";
    else if (within(c_.content, focus))
        screen.focus = "draft";
    else if (focus == c_.search)
        screen.focus = "search";
    return core::conversationMemoryDiagnostics(*state_, screen);
}

// Runs one named step and returns without waiting for requests it started. An unknown name does
// nothing.
void ConversationMemoryPanel::navigateProbe(const std::string& step) {
    auto& s = *state_;
    if (step == "new") {
        addMemory();
    } else if (step == "draft") {
        s.edit(std::string(Texts::kDraftKey), std::string(Texts::kDraftValue), "rule");
    } else if (step == "save" || step == "save-reviewed") {
        s.save();
    } else if (step == "compare") {
        s.reviewSaved();
    } else if (step == "keep-draft") {
        keepMyDraft();
    } else if (step == "conflict") {
        if (!s.selected()) return;
        // A copy taken before the edit, so the request below sends the id, key and revision the
        // entry had at that point.
        const auto entry = *s.selected();
        s.edit(entry.key, std::string(Texts::kConflictDraft), "rule");
        // A second writer replaces the entry first; the editor's save then carries the revision
        // that write has just replaced.
        QPointer<ConversationMemoryPanel> self(this);
        request_("memory.write",
                 core::Json{{"conversation", s.conversation()},
                            {"id", entry.id},
                            {"revision", entry.revision},
                            {"key", entry.key},
                            {"value", std::string(Texts::kConflictSaved)},
                            {"category", "fact"}},
                 [self](core::RequestResult result) {
                     // The draft is saved only after the competing write succeeded, for without it
                     // there would be no conflict to show. The panel may be gone when the answer
                     // comes, which the QPointer detects.
                     if (self && result) self->state_->save();
                 });
    } else if (step == "find") {
        findMemory();
    } else if (step == "search-down") {
        searchKey(Qt::Key_Down);
    } else if (step == "discard") {
        s.discard();
    } else if (step == "remove") {
        removeMemory();
    } else if (step == "confirm-remove") {
        if (sheet_ == nullptr) return;
        // The second button confirms whichever of the two alerts is up.
        for (auto* button : sheet_->buttons()) {
            // The button is found by its label, and the size test guards the case of an alert with
            // fewer than two. The loop ends right after the click, which may close the alert whose
            // buttons it is walking.
            if (sheetButtons_.size() > 1 && button->text() == sheetButtons_[1]) {
                button->click();
                break;
            }
        }
    } else if (step == "compact") {
        // The larger minimum height wins: if the layout needs 420 and the constant were 400, the
        // panel gets 420.
        resize(core::ConversationMemoryPanelState::kMinimumWidth,
               std::max(minimumHeight(), core::ConversationMemoryPanelState::kMinimumHeight));
    } else if (step == "dark" || step == "light") {
        setPalette(appearance(step == "dark"));
    } else if (step.starts_with("search:")) {
        // The prefix is seven characters long, so "search:abc" searches for "abc" and "search:"
        // alone for empty text. The load is started here because setText() doesn't emit
        // textEdited.
        c_.search->setText(QString::fromStdString(step.substr(7)));
        s.load(c_.search->text().toStdString(), 0, std::nullopt);
    }
}

} // namespace vaveviv::app
