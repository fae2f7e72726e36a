#pragma once
// The jump bar: a breadcrumb of flat buttons, one per segment, each reporting its path when
// clicked. A segment without a path is shown but opens nothing. Segments that do not all fit
// end in "…" with their whole title in the tooltip, never cut through by the bar's edge.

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

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitSegments();

    QHBoxLayout* layout_ = nullptr;
    std::vector<core::JumpBarSegment> segments_;
    std::vector<QToolButton*> buttons_;
};

} // namespace vaveviv::app
