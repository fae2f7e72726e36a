#pragma once
// One transcript line: a card with its title, evidence, Markdown body, live or settled diff box,
// buttons and role mark. The card is placed by TranscriptMessageLayout over the very documents
// it draws, so the height the table was given is the height the content takes. A cell is made
// for one row and one expanded state and never changes, apart from the reveal of a live diff.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QTextBrowser>
#include <QWidget>

#include "VavevivCode/foundation/StyledTextFormats.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/transcript/StreamingDiffReveal.hpp"
#include "VavevivCodeCore/transcript/TranscriptMessageLayout.hpp"
#include "VavevivCodeCore/transcript/TranscriptRow.hpp"

class QLabel;
class QTimer;
class QVariantAnimation;
class QGraphicsOpacityEffect;

namespace vaveviv::app {

class JourneyButton;

// A wrapping, selectable text that draws one document laid out exactly at its own width. Wheel
// events go on to the transcript, links open only plain web addresses, and a click that selects
// nothing may act (the diff box toggles on it).
class TranscriptTextView : public QTextBrowser {
    Q_OBJECT
public:
    explicit TranscriptTextView(QWidget* parent = nullptr);
    std::function<void()> onClick;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint pressedAt_;
};

// The card behind a row's content, drawn by role.
class TranscriptMessageSurface : public QWidget {
    Q_OBJECT
public:
    TranscriptMessageSurface(bool user, bool activity, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool user_;
    bool activity_;
};

// The diff box: a rounded panel with a left bar, teal while live. A click toggles the row.
class TranscriptDiffSurface : public QWidget {
    Q_OBJECT
public:
    TranscriptDiffSurface(bool live, QWidget* parent);
    bool isLive() const { return live_; }
    std::function<void()> onClick;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool live_;
};

class TranscriptMessageCell : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void()> toggle;
        std::function<void()> openCheckpoint;
        std::function<void()> openAction; // may be unset
        std::function<void()> openDiff; // may be unset
        // Puts plain text on the clipboard; the system clipboard when unset.
        std::function<void(const QString&)> copyText;
    };
    static constexpr int kRevealIntervalMs = 20;
    static constexpr int kPulseMs = 850;

    TranscriptMessageCell(core::TranscriptRow row, bool expanded, Callbacks callbacks,
                          QWidget* parent = nullptr);
    ~TranscriptMessageCell() override;

    const core::TranscriptRow& row() const { return row_; }
    bool expanded() const { return expanded_; }

    // The layout for this cell's content at `width`, measured with its own documents.
    core::TranscriptMessageLayout layoutFor(double width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The probe's checks over the frames the cell holds now.
    bool contentFits() const;
    std::optional<core::Json> layoutIssue() const;

    // Views, for tests and the probe.
    TranscriptMessageSurface* surface() const { return surface_; }
    TranscriptTextView* titleView() const { return title_; }
    TranscriptTextView* bodyView() const { return body_; }
    TranscriptTextView* evidenceView() const { return evidence_; }
    TranscriptDiffSurface* diffBox() const { return diffBox_; }
    TranscriptTextView* diffHeader() const { return diffHeader_; }
    TranscriptTextView* diffField() const { return diffField_; }
    QWidget* diffLiveDot() const { return diffLiveDot_; }
    QVariantAnimation* livePulse() const { return pulse_; }
    QTimer* revealTimer() const { return revealTimer_; }
    QLabel* icon() const { return icon_; }
    JourneyButton* disclosure() const { return disclosure_; }
    // The buttons in placement order (View Diff, Copy Diff, expand, walkthrough, checkpoint).
    std::vector<JourneyButton*> buttons() const;
    JourneyButton* button(core::TranscriptMessageContent::ButtonKind kind) const;
    // One reveal step now, as the timer does (tests).
    void revealTick();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    // The live dot pulses only while the cell is shown: hidden, or its window minimised, the
    // pulse waits, so it repaints nothing nobody sees.
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Measurer;
    // Puts the row's texts into their documents in the palette's colours.
    void fillTexts();
    void buildDiffBox();
    void buildButtons();
    void startReveal();
    // Places the views for the cell's current size; const because only the children move.
    void layoutContents() const;
    mutable QSize laidOut_;
    Appearance appearance_ = Appearance::light;

    core::TranscriptRow row_;
    bool expanded_;
    Callbacks callbacks_;
    core::TranscriptMessageTexts texts_;
    TranscriptMessageSurface* surface_ = nullptr;
    TranscriptTextView* title_ = nullptr;
    TranscriptTextView* body_ = nullptr;
    TranscriptTextView* evidence_ = nullptr;
    TranscriptDiffSurface* diffBox_ = nullptr;
    TranscriptTextView* diffHeader_ = nullptr;
    QWidget* diffLiveDot_ = nullptr;
    QGraphicsOpacityEffect* dotOpacity_ = nullptr;
    QVariantAnimation* pulse_ = nullptr;
    TranscriptTextView* diffField_ = nullptr;
    // The complete shown diff, measured while the field still reveals it.
    std::unique_ptr<QTextDocument> diffMeasure_;
    std::unique_ptr<core::StreamingDiffReveal> reveal_;
    QTimer* revealTimer_ = nullptr;
    QLabel* icon_ = nullptr;
    JourneyButton* disclosure_ = nullptr;
    std::vector<std::pair<core::TranscriptMessageContent::ButtonKind, JourneyButton*>> buttons_;
};

} // namespace vaveviv::app
