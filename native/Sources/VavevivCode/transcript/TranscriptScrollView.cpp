/*
 * Tells beforeResize where the list is scrolled just before QListView handles a new viewport size,
 * while the scroll bars still describe the old one.
 */
#include "VavevivCode/transcript/TranscriptScrollView.hpp"

#include <QResizeEvent>
#include <QScrollBar>

#include "VavevivCodeCore/transcript/TurnScrubberRailGeometry.hpp"

namespace vaveviv::app {

TranscriptScrollView::TranscriptScrollView(QWidget* parent) : QListView(parent) {}

bool TranscriptScrollView::viewportEvent(QEvent* event) {
    // The viewport's resize reaches here before the list adjusts its scroll bars to it.
    if (event->type() == QEvent::Resize && beforeResize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // The first resize has no valid old size, so there is no earlier position to report.
        if (resize->oldSize().isValid() && resize->size() != resize->oldSize()) {
            const auto* bar = verticalScrollBar();
            const double oldHeight = resize->oldSize().height();
            // A maximum of 900 and an old height of 300 make 1200; a bar at 900 then shows the
            // bottom.
            const double documentHeight = bar->maximum() + oldHeight;
            const bool atBottom = core::TranscriptScrollAnchor::atBottom(
                bar->value() + oldHeight, documentHeight);
            beforeResize(atBottom, horizontalScrollBar()->value(), bar->value());
        }
    }
    return QListView::viewportEvent(event);
}

} // namespace vaveviv::app
