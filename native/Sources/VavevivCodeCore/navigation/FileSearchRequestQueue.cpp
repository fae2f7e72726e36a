#include "VavevivCodeCore/navigation/FileSearchRequestQueue.hpp"

namespace vaveviv::core {

std::shared_ptr<FileSearchRequestQueue> FileSearchRequestQueue::create(Search search) {
    return std::shared_ptr<FileSearchRequestQueue>(new FileSearchRequestQueue(std::move(search)));
}

void FileSearchRequestQueue::submit(std::string query, bool refresh) {
    if (closed_) return;
    ++generation_;
    const bool carried = refresh || (pending_ && pending_->refresh);
    pending_ = Pending{std::move(query), carried, generation_};
    drain();
}

void FileSearchRequestQueue::cancel() {
    ++generation_;
    pending_.reset();
}

void FileSearchRequestQueue::close() {
    cancel();
    closed_ = true;
}

void FileSearchRequestQueue::drain() {
    if (closed_ || running_ || !pending_ || !search_) return;
    // Taken and marked running before the search starts, so a completion called from inside
    // `search_` finds nothing to send and the outer call returns normally.
    auto entry = std::move(*pending_);
    pending_.reset();
    running_ = true;
    std::weak_ptr<FileSearchRequestQueue> weak = weak_from_this();
    const auto generation = entry.generation;
    search_(entry.query, entry.refresh, [weak, generation](RequestResult result) {
        const auto self = weak.lock();
        if (!self) return;
        self->running_ = false;
        if (!self->closed_ && generation == self->generation_ && self->onResult) {
            auto deliver = self->onResult; // the handler may replace itself
            deliver(std::move(result));
        }
        self->drain();
    });
}

} // namespace vaveviv::core
