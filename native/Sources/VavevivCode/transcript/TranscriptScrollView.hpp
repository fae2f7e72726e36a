#pragma once
// The transcript's list, which warns its owner before a size change takes effect: whether the
// reader was at the bottom and where the scroll position was, read from the scroll state of the
// old size, so the window can keep the reader's place once the rows are measured again.

#include <functional>

#include <QListView>

namespace vaveviv::app {

class TranscriptScrollView : public QListView {
    Q_OBJECT
public:
    explicit TranscriptScrollView(QWidget* parent = nullptr);

    // (at the bottom, scroll origin x, scroll origin y)
    std::function<void(bool, double, double)> beforeResize;

protected:
    bool viewportEvent(QEvent* event) override;
};

} // namespace vaveviv::app
