#pragma once
// The omnibar's file searches: at most one in flight, only the newest query kept while one
// runs, and every answer that a newer query (or a cancel) has made stale thrown away. A
// generation counter is the only guard; everything runs on the main queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"

namespace vaveviv::core {

class FileSearchRequestQueue : public std::enable_shared_from_this<FileSearchRequestQueue> {
public:
    // Starts one search and later calls the completion exactly once, possibly before returning.
    using Search = std::function<void(const std::string& query, bool refresh, Completion)>;

    static std::shared_ptr<FileSearchRequestQueue> create(Search search);

    // Where answers of the current generation go.
    std::function<void(RequestResult)> onResult;

    // Queues a query; the newest one wins. A rescan asked for by a query that never went out is
    // carried to the one that replaces it.
    void submit(std::string query, bool refresh);
    // Forgets the waiting query and makes the answer in flight stale.
    void cancel();
    // As cancel(), and nothing is accepted or delivered afterwards.
    void close();

    std::int64_t generation() const { return generation_; }
    bool running() const { return running_; }
    bool closed() const { return closed_; }

private:
    explicit FileSearchRequestQueue(Search search) : search_(std::move(search)) {}
    void drain();

    struct Pending {
        std::string query;
        bool refresh = false;
        std::int64_t generation = 0;
    };
    Search search_;
    std::int64_t generation_ = 0;
    std::optional<Pending> pending_;
    bool running_ = false;
    bool closed_ = false;
};

} // namespace vaveviv::core
