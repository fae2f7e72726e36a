#pragma once
// The messages a save point holds, shared with the save points before it.
//
// A conversation only grows between two save points (two a turn), so a copy of its messages
// per save point costs memory with the square of the turns. Here each message is held once,
// by every save point that has it unchanged, and the list of them in blocks that save points
// share whole: a save point costs its new messages and a few pointers.

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "domain/types/messages.hpp"

namespace dz::core {

class SnapshotMessages {
public:
    SnapshotMessages() = default;
    // The messages of `now`, sharing each message that `before` holds at the same place with
    // the same content, and each whole block of them. `before` may be empty.
    static SnapshotMessages share(std::span<const domain::types::ChatMessage> now,
                                  const SnapshotMessages& before);

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const domain::types::ChatMessage& operator[](std::size_t i) const {
        return *(*blocks_[i / kBlock])[i % kBlock];
    }
    std::vector<domain::types::ChatMessage> to_vector() const;

    // By content, as lists of messages compare.
    bool operator==(const SnapshotMessages& other) const;

private:
    // Messages per block: a save point copies at most this many pointers of its last block.
    static constexpr std::size_t kBlock = 64;
    using Block = std::vector<std::shared_ptr<const domain::types::ChatMessage>>;

    std::vector<std::shared_ptr<const Block>> blocks_;
    std::size_t size_ = 0;
};

} // namespace dz::core
