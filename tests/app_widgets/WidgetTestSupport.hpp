#pragma once
// Waiting on the Qt event loop for an observable condition, with a deadline.

#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace vaveviv::testing {

inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace vaveviv::testing
