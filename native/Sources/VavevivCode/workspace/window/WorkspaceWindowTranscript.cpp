// The workspace window's transcript cards: one TranscriptMessageCell per row, made anew whenever
// the row or its expanded state changed, with the row's actions routed back to the model by row
// id, and the probe's fit checks over the cells shown.

#include <QPointer>
#include <QTimer>

#include "VavevivCode/transcript/TranscriptMessageCell.hpp"
#include "VavevivCode/transcript/TranscriptScrollView.hpp"
#include "VavevivCode/transcript/WorkspaceTranscriptModel.hpp"
#include "VavevivCode/workspace/window/WorkspaceWindow.hpp"

namespace vaveviv::app {

void WorkspaceWindow::forRowLater(const std::string& id,
                                  std::function<void(std::size_t)> action) {
    // A toggle replaces the very cell whose button was clicked, so it runs once the click is
    // over; by then the row may have moved, so it is found again by its id.
    QPointer<WorkspaceWindow> self(this);
    QTimer::singleShot(0, this, [self, id, action = std::move(action)] {
        if (!self) return;
        const auto& rows = self->model_->transcript().rows();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].id == id) {
                action(i);
                return;
            }
    });
}

TranscriptMessageCell* WorkspaceWindow::makeTranscriptCell(const core::TranscriptRow& row,
                                                           bool expanded) {
    TranscriptMessageCell::Callbacks callbacks;
    const auto id = row.id;
    callbacks.toggle = [this, id] {
        forRowLater(id, [this](std::size_t i) { model_->transcript().toggleRow(i); });
    };
    callbacks.openCheckpoint = [this, id] {
        forRowLater(id, [this](std::size_t i) { model_->transcript().openRowCheckpoint(i); });
    };
    callbacks.openAction = [this, id] {
        forRowLater(id, [this](std::size_t i) { model_->transcript().openRowAction(i); });
    };
    callbacks.openDiff = [this, id] {
        forRowLater(id, [this](std::size_t i) { model_->transcript().openRowDiff(i); });
    };
    return new TranscriptMessageCell(row, expanded, std::move(callbacks));
}

void WorkspaceWindow::refreshTranscriptCells() {
    const int count = transcriptRows_->rowCount();
    for (int i = 0; i < count; ++i) {
        const auto at = static_cast<std::size_t>(i);
        const auto* row = model_->transcript().row(at);
        if (row == nullptr) continue;
        const bool expanded = model_->transcript().rowExpanded(at);
        const auto index = transcriptRows_->index(i);
        const auto* cell = qobject_cast<TranscriptMessageCell*>(transcript_->indexWidget(index));
        // Cells never change: a changed row or expanded state gets a new one.
        if (cell != nullptr && cell->row() == *row && cell->expanded() == expanded) continue;
        transcript_->setIndexWidget(index, makeTranscriptCell(*row, expanded));
    }
    transcriptRows_->remeasure();
}

std::pair<bool, core::Json> WorkspaceWindow::transcriptLayoutChecks() const {
    bool fits = true;
    core::Json issues = core::Json::array();
    const int count = transcriptRows_->rowCount();
    for (int i = 0; i < count; ++i) {
        const auto* cell = qobject_cast<const TranscriptMessageCell*>(
            transcript_->indexWidget(transcriptRows_->index(i)));
        if (cell == nullptr) continue;
        if (auto issue = cell->layoutIssue()) {
            fits = false;
            issues.push_back(std::move(*issue));
        }
    }
    return {fits, std::move(issues)};
}

} // namespace vaveviv::app
