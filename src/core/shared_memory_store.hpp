#pragma once
// The engine's memory store, shared by the engine and its tool registry. Every reader and
// writer holds `mutex` for one operation.

#include <memory>
#include <mutex>

#include "domain/memory.hpp"

namespace dz::core {

struct SharedMemoryStore {
    std::mutex mutex;
    domain::MemoryStore store;
};

using MemoryStoreHandle = std::shared_ptr<SharedMemoryStore>;

} // namespace dz::core
