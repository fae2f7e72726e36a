// The snapshots this process captured, by store.

#include "infrastructure/store/workspace_cas_own_captures.hpp"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace dz::infrastructure {

namespace {

struct OwnCaptures {
    std::mutex mutex;
    std::map<std::filesystem::path, std::set<std::pair<std::string, std::uint64_t>>> by_store;
};

// Every store instance of the process shares it: a specialist's engine opens its own.
OwnCaptures& own_captures() {
    static OwnCaptures captures;
    return captures;
}

} // namespace

void note_captured_here(const std::filesystem::path& cas_root, std::string_view id,
                        std::uint64_t timestamp_ms) {
    OwnCaptures& captures = own_captures();
    std::lock_guard lock(captures.mutex);
    captures.by_store[cas_root].emplace(std::string(id), timestamp_ms);
}

bool captured_here(const std::filesystem::path& cas_root, std::string_view id,
                   std::uint64_t timestamp_ms) {
    OwnCaptures& captures = own_captures();
    std::lock_guard lock(captures.mutex);
    const auto store = captures.by_store.find(cas_root);
    return store != captures.by_store.end() &&
           store->second.contains(std::pair{std::string(id), timestamp_ms});
}

} // namespace dz::infrastructure
