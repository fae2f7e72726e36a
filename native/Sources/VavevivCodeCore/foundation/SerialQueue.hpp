#pragma once
// A private background queue: one thread runs its blocks in the order they were added. It keeps
// decoding and other slow work off the main queue.

#include <functional>
#include <memory>
#include <string>

namespace vaveviv::core {

class SerialQueue {
public:
    SerialQueue();
    // Blocks not yet run are dropped. Waits for a running block, unless called from that block,
    // in which case the thread finishes on its own.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> block);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace vaveviv::core
