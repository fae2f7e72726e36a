/*
 * Routes admissions to the lanes' bulkheads and answers reads through three caches: JSON answers,
 * file payloads and file indexes. A cached read takes the epoch once, looks in its cache, then
 * joins or starts a flight keyed by that epoch. The result is stored only if the epoch is still
 * the same afterwards. Exceptions from the supplied jobs, readers, collectors and filters are
 * turned into fallback values here, so callers see an empty list, an empty index or no payload
 * instead.
 */
#include "core/capability_adapter/capability_adapter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "plumbing/sha256.hpp"
#include "plumbing/unique_fd.hpp"

namespace dz::core::capability_adapter {

namespace {

using nlohmann::json;

// Puts the epoch and stamp values in the key, so a request that saw another size, inode or time
// does not join a read begun for the older state. Each 128-bit time is written as its low then its
// high 64 bits: 2^64 + 5 becomes "5:1".
std::string payload_flight_key(const std::string& key, std::uint64_t epoch, const FileStamp& stamp) {
    return fmt::format("{}@{}:{}:{}:{}:{}:{}:{}", key, epoch, stamp.size, static_cast<std::uint64_t>(stamp.modified),
                       static_cast<std::uint64_t>(stamp.modified >> 64), stamp.inode,
                       static_cast<std::uint64_t>(stamp.changed), static_cast<std::uint64_t>(stamp.changed >> 64));
}

} // namespace

CapabilityIsolationAdapter::CapabilityIsolationAdapter(Private) {}

std::shared_ptr<CapabilityIsolationAdapter>
CapabilityIsolationAdapter::with_policies(const std::map<CapabilityLane, BulkheadPolicy>& policies) {
    auto adapter = std::make_shared<CapabilityIsolationAdapter>(Private{});
    // Walks the full lane list rather than the given map, so a partial or empty map still
    // registers every lane. lanes_ is not changed after this function returns, which lets later
    // lookups run without a lock.
    for (const CapabilityLane lane : domain::types::kCapabilityLanes) {
        const auto given = policies.find(lane);
        const BulkheadPolicy policy = given != policies.end() ? given->second : default_bulkhead_policy(lane);
        adapter->lanes_.insert_or_assign(lane, CapabilityBulkhead::make(lane, policy));
    }
    return adapter;
}

const CapabilityBulkhead& CapabilityIsolationAdapter::bulkhead(CapabilityLane lane) const {
    const auto at = lanes_.find(lane);
    // Every lane is registered at construction; a missing one is a broken invariant.
    if (at == lanes_.end()) std::abort();
    return *at->second;
}

std::expected<LanePermit, CapabilityAdmissionError> CapabilityIsolationAdapter::try_acquire(CapabilityLane lane) {
    const auto at = lanes_.find(lane);
    if (at == lanes_.end()) std::abort();
    return at->second->try_acquire();
}

SharedJson CapabilityIsolationAdapter::run_json_job_cached(const std::string& key, std::uint64_t estimate,
                                                           const std::function<json()>& job,
                                                           std::string_view list_key) {
    // Must be read before the job runs. Taken afterwards, it could label an answer computed from
    // the old workspace as current.
    const std::uint64_t epoch = current_epoch();
    if (auto hit = value_cache_.get(key, epoch)) return *hit;
    bool computed = false;
    SharedJson answer = value_flights_.run(
        fmt::format("{}@{}", key, epoch),
        [&] {
            json value;
            try {
                value = job();
            } catch (...) {
                // Caught inside the flight, so callers that joined it share the same fallback.
                // With list_key "entries" the value is {"entries": []}.
                value = json{{std::string(list_key), json::array()}};
            }
            return std::make_shared<const json>(std::move(value));
        },
        &computed);
    // If the job began under epoch 5 and the epoch is now 6, the answer is returned but not
    // stored. Should the epoch move between this test and the insert, the entry still carries 5
    // and the next lookup under 6 removes it.
    if (computed && current_epoch() == epoch) {
        value_cache_.insert(key, answer, answer_cache_weight(estimate, *answer), epoch);
    }
    return answer;
}

std::optional<SharedPayload> read_file_payload(const std::filesystem::path& path) {
    plumbing::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) return std::nullopt;
    struct stat metadata {};
    // Checks the opened descriptor, not the path, so the type and stamp belong to the very file
    // being read. The stamp is taken before the first read; if the file changes later, a request
    // bringing the newer stamp will not match this payload.
    if (::fstat(fd.get(), &metadata) != 0 || !S_ISREG(metadata.st_mode)) return std::nullopt;
    std::string bytes;
    // Only a size hint: the loop reads until end of file, even if the file has grown or shrunk
    // since fstat.
    bytes.reserve(static_cast<std::size_t>(std::max<off_t>(metadata.st_size, 0)));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got == 0) break;
        if (got < 0) {
            // A signal interrupted the read before any data arrived, so it is tried again; other
            // errors discard what was read so far.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    // Hashed in its own statement because the next one moves bytes away.
    std::string revision = plumbing::sha256_hex(bytes);
    return std::make_shared<const CachedFilePayload>(
        CachedFilePayload::from_bytes(std::move(bytes), std::move(revision), FileStamp::of(metadata)));
}

std::optional<SharedPayload> CapabilityIsolationAdapter::load_file_payload_cached(
    const std::string& key, const FileStamp& stamp, const std::filesystem::path& path) {
    return load_file_payload_cached(key, stamp, [&] { return read_file_payload(path); });
}

std::optional<SharedPayload> CapabilityIsolationAdapter::load_file_payload_cached(const std::string& key,
                                                                                const FileStamp& stamp,
                                                                                const PayloadReader& read) {
    return load_payload(key, stamp, read, false);
}

// A cache hit here can come without bytes, so the caller must test holds_bytes() before using
// bytes() or text().
std::optional<SharedPayload> CapabilityIsolationAdapter::load_file_facts_cached(const std::string& key,
                                                                               const FileStamp& stamp,
                                                                               const PayloadReader& read) {
    return load_payload(key, stamp, read, true);
}

// Shared path of the payload and facts loaders; keep_facts_only changes what is stored, not what a
// fresh read returns.
std::optional<SharedPayload> CapabilityIsolationAdapter::load_payload(const std::string& key, const FileStamp& stamp,
                                                                     const PayloadReader& read,
                                                                     bool keep_facts_only) {
    const std::uint64_t epoch = current_epoch();
    // The epoch alone is not enough, since a file can be changed from outside without moving it.
    // An entry with another stamp is passed over and the file is read again.
    if (auto hit = payload_cache_.get(key, epoch); hit && (*hit)->stamp() == stamp) return *hit;
    bool computed = false;
    auto payload = payload_flights_.run(
        payload_flight_key(key, epoch, stamp),
        [&]() -> std::optional<SharedPayload> {
            try {
                return read();
            } catch (...) {
                return std::nullopt;
            }
        },
        &computed);
    // A payload read under other metadata than asked for (the file changed meanwhile) still
    // answers, but is stored under the stamp it was actually read with.
    if (computed && payload && current_epoch() == epoch) {
        // The caller keeps the full payload while the cache gets a copy without buffers. A 10 MB
        // file is then charged 128 rather than its size, so it fits the budget however large it
        // is.
        const SharedPayload kept =
            keep_facts_only ? std::make_shared<const CachedFilePayload>((*payload)->facts_only()) : *payload;
        payload_cache_.insert(key, kept, kept->cache_weight(), epoch);
    }
    return payload;
}

SharedFileIndex CapabilityIsolationAdapter::build_file_index_cached(const std::string& root, std::uint64_t epoch,
                                                                    const std::function<FileIndex()>& collect) {
    // Looks again because search_indexed() stores the index after its flight has ended: a caller
    // that missed just before that store can start a new flight and still find the index here.
    if (auto hit = index_cache_.get(root, epoch)) return *hit;
    try {
        return std::make_shared<const FileIndex>(collect());
    } catch (...) {
        return std::make_shared<const FileIndex>();
    }
}

// Tries the finished answer first, then the root's index, and collects only when both are missing.
// Different queries on one root thus share the costly walk.
SharedJson CapabilityIsolationAdapter::search_indexed(const std::string& response_key, const std::string& root,
                                                      const std::function<FileIndex()>& collect,
                                                      const IndexFilter& filter) {
    const std::uint64_t epoch = current_epoch();
    if (auto hit = value_cache_.get(response_key, epoch)) return *hit;
    SharedFileIndex index;
    if (auto cached = index_cache_.get(root, epoch)) {
        index = *cached;
    } else {
        bool computed = false;
        index = index_flights_.run(
            fmt::format("idx:{}@{}", root, epoch), [&] { return build_file_index_cached(root, epoch, collect); },
            &computed);
        if (computed && current_epoch() == epoch) {
            index_cache_.insert(root, index, file_index_weight(*index), epoch);
        }
    }
    json answer;
    try {
        // Runs outside the index flight, so each caller applies its own filter to the shared,
        // read-only index.
        answer = filter(*index);
    } catch (...) {
        answer = json{{"entries", json::array()}};
    }
    auto shared = std::make_shared<const json>(std::move(answer));
    if (current_epoch() == epoch) {
        value_cache_.insert(response_key, shared, answer_cache_weight(kSearchAnswerEstimate, *shared), epoch);
    }
    return shared;
}

} // namespace dz::core::capability_adapter
