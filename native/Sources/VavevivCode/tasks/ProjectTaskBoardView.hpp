#pragma once
// One page of the project's tasks, as a list of cards or a board of four status columns, with
// status, owner and tag filters, paging and a move menu on each card. It sends nothing itself:
// its owner hands it a snapshot and answers its four callbacks.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "VavevivCodeCore/tasks/ProjectTask.hpp"
#include "VavevivCodeCore/tasks/ProjectTaskBoardModel.hpp"
#include "VavevivCodeCore/tasks/ProjectTaskFilter.hpp"
#include "VavevivCodeCore/tasks/ProjectTaskSnapshot.hpp"

class QComboBox;
class QLabel;
class QScrollArea;
class QTimer;
class QBoxLayout;

namespace vaveviv::app {

class JourneyButton;

class ProjectTaskBoardView : public QWidget {
    Q_OBJECT
public:
    using Mode = core::ProjectTaskBoardModel::Mode;
    using Field = core::ProjectTaskFilter::Field;

    explicit ProjectTaskBoardView(QWidget* parent = nullptr);
    ~ProjectTaskBoardView() override;

    // A move is offered on cards only while set; with filters set the owner filters on the
    // engine's side and the board shows the page as it came.
    std::function<void(const core::ProjectTask& task, const std::string& status)> onMove;
    std::function<void(const std::vector<core::ProjectTaskFilter>& filters)> onFiltersChanged;
    std::function<void()> onPreviousPage;
    std::function<void(std::int64_t nextOffset)> onNextPage;

    // The owner sets these, then runs the two rebuild steps.
    std::optional<core::ProjectTaskSnapshot> snapshot;
    Mode mode = Mode::list;
    bool canMove = false;
    std::string unavailable = std::string(core::ProjectTaskBoardModel::kLoading);

    // Refreshes each filter's choices from the page, leaving a box the user is typing in alone.
    void rebuildFilters();
    // Refreshes the notice, paging and cards.
    void rebuild();
    std::vector<core::ProjectTaskFilter> selectedFilters() const;

    // The pieces tests look at.
    QLabel* notice() const { return notice_; }
    JourneyButton* previousButton() const { return previousPage_; }
    JourneyButton* nextButton() const { return nextPage_; }
    QWidget* pageRow() const { return pageRow_; }
    QComboBox* operatorPopup(Field field) const { return operators_[index(field)]; }
    QComboBox* valueBox(Field field) const { return values_[index(field)]; }
    QScrollArea* scrollArea() const { return scroll_; }
    QWidget* document() const { return document_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static std::size_t index(Field field) { return static_cast<std::size_t>(field); }
    void filterChanged();
    void applyFilters();
    QWidget* taskCard(const core::ProjectTask& task, int width);
    void moveTask(QComboBox* popup, int item);
    void layoutDocument();

    std::array<QComboBox*, 3> operators_{};
    std::array<QComboBox*, 3> values_{};
    QLabel* notice_;
    JourneyButton* previousPage_;
    JourneyButton* nextPage_;
    QWidget* pageRow_;
    QScrollArea* scroll_;
    QWidget* document_;
    QWidget* content_ = nullptr;
    QTimer* filterTimer_;
    double documentHeight_ = 0;
};

} // namespace vaveviv::app
