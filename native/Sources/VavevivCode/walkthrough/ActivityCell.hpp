#pragma once
// One row of the walkthrough timeline: disclosure, symbol, title and caption, and when
// expanded the detail, a preview of the activity's output, code or diff with copy and follow
// controls, and links to its files and the run's details. The preview keeps following new
// output until the reader scrolls up, selects or copies; then it holds what they read.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "VavevivCodeCore/walkthrough/ActivityRowState.hpp"
#include "VavevivCodeCore/walkthrough/WalkthroughActivity.hpp"

class QLabel;
class QPushButton;
class QTextEdit;

namespace vaveviv::app {

class JourneyButton;

class ActivityCell : public QWidget {
    Q_OBJECT
public:
    explicit ActivityCell(QWidget* parent = nullptr);
    ~ActivityCell() override;

    void configure(const core::WalkthroughActivity& activity, bool expanded, bool live, bool paused,
                   bool connected, std::function<void(const std::string&)> open,
                   std::function<void()> output);

    // The height of a detail text as the row lays it out at `width`.
    static double measureDetail(std::string_view text, double width);

    // Set by the list: toggle this row; the reader interacted with the preview.
    std::function<void()> onToggle;
    std::function<void()> onInspect;

    // The pieces tests and the list look at.
    QPushButton* disclosure() const { return disclosure_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* captionLabel() const { return caption_; }
    QLabel* detailLabel() const { return detail_; }
    QLabel* previewLabel() const { return previewLabel_; }
    QTextEdit* previewText() const { return previewText_; }
    QPushButton* copyButton() const { return copyPreview_; }
    QPushButton* followButton() const { return followOutput_; }
    const std::vector<JourneyButton*>& links() const { return links_; }
    bool expanded() const { return expanded_; }
    bool previewHasSelection() const;

    void copyExcerpt();
    void resumeOutput();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyLatestPreview(bool followOutput);
    void updatePreviewControls();
    void previewScrolled();
    void selectionChanged();
    void layoutRow();
    void scrollPreviewToEnd();

    QPushButton* disclosure_;
    QLabel* icon_;
    QLabel* title_;
    QLabel* caption_;
    QLabel* detail_;
    QLabel* previewLabel_;
    QPushButton* copyPreview_;
    QPushButton* followOutput_;
    QTextEdit* previewText_;
    std::vector<JourneyButton*> links_;

    core::ActivityPreviewFollower follower_;
    core::ActivityTint tint_ = core::ActivityTint::teal;
    std::string titleText_;
    std::string captionText_;
    bool expanded_ = false;
    bool previewVisible_ = false;
    bool applyingPreview_ = false;
    bool followOutputOnLayout_ = false;
};

} // namespace vaveviv::app
