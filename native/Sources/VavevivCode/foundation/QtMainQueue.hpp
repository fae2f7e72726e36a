#pragma once
// Runs the core's main queue on Qt's event loop: a post from any thread schedules one drain on
// the GUI thread, and a single-shot timer wakes the loop when the earliest delayed block is due.

#include <QObject>
#include <QTimer>

#include "VavevivCodeCore/foundation/MainQueue.hpp"

namespace vaveviv::app {

class QtMainQueue : public QObject {
    Q_OBJECT
public:
    explicit QtMainQueue(QObject* parent = nullptr);
    ~QtMainQueue() override;

    core::MainQueue& queue() { return queue_; }

private:
    void drain();

    core::MainQueue queue_;
    QTimer timer_;
};

} // namespace vaveviv::app
