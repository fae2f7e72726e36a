#pragma once
// The jump bar: a breadcrumb of flat buttons, one per segment, each reporting its path when
// clicked. A segment without a path is shown but opens nothing. It asks for the width of its
// whole titles and takes the toolbar's free width; only segments that then do not all fit end
// in "…" with their whole title in the tooltip, never cut through by the bar's edge.

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "VavevivCodeCore/workspace/WorkspaceJumpBar.hpp"

class QHBoxLayout;
class QToolButton;

namespace vaveviv::app {

class WorkspaceJumpBarView : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceJumpBarView(QWidget* parent = nullptr);

    std::function<void(const std::string&)> onOpen;

    void setSegments(std::vector<core::JumpBarSegment> segments);
    const std::vector<core::JumpBarSegment>& segments() const { return segments_; }
    QToolButton* segmentButton(std::size_t index) const;

    // The width of every title whole (never of the shortened ones: the bar would shrink to its
    // own cut); at least kMinimumWidth.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    static constexpr int kMinimumWidth = 120;
    static constexpr int kHeight = 24;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitSegments();
    // The room the titles take beyond the text itself: each button's padding and the chevrons.
    int chrome() const;

    QHBoxLayout* layout_ = nullptr;
    std::vector<core::JumpBarSegment> segments_;
    std::vector<QToolButton*> buttons_;
};

} // namespace vaveviv::app
