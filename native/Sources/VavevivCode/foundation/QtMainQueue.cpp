#include "VavevivCode/foundation/QtMainQueue.hpp"

#include <chrono>

namespace vaveviv::app {

QtMainQueue::QtMainQueue(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { drain(); });
    // Called under the queue's lock from the posting thread: it only queues an event, which Qt
    // drops if this object is gone by then.
    queue_.setWakeHandler(
        [this] { QMetaObject::invokeMethod(this, [this] { drain(); }, Qt::QueuedConnection); });
}

QtMainQueue::~QtMainQueue() { queue_.setWakeHandler(nullptr); }

void QtMainQueue::drain() {
    queue_.runPending();
    const auto next = queue_.nextTimer();
    if (!next) {
        timer_.stop();
        return;
    }
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - queue_.now());
    timer_.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
}

} // namespace vaveviv::app
