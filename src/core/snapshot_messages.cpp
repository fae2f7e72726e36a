/*
 * Builds a save point's message list out of the one before it, matching messages by position and
 * content. What matches is shared through pointers to const, so no holder can change it under
 * another; the rest is copied. Reading back and comparing go by content, so how much two lists
 * share makes no difference to the result.
 */
#include "core/snapshot_messages.hpp"

#include <algorithm>

namespace dz::core {

using domain::types::ChatMessage;

SnapshotMessages SnapshotMessages::share(std::span<const ChatMessage> now,
                                         const SnapshotMessages& before) {
    SnapshotMessages out;
    out.size_ = now.size();
    out.blocks_.reserve((now.size() + kBlock - 1) / kBlock);
    for (std::size_t first = 0; first < now.size(); first += kBlock) {
        const std::size_t count = std::min(kBlock, now.size() - first);
        const std::size_t b = first / kBlock;
        const Block* old = b < before.blocks_.size() ? before.blocks_[b].get() : nullptr;
        // A block the earlier list holds whole and unchanged is shared as it is.
        const auto unchanged = [&](std::size_t k) {
            return old != nullptr && k < old->size() && *(*old)[k] == now[first + k];
        };
        // With 100 earlier and 130 current messages, block 0 is shared whole. Block 1 grows from
        // 36 to 64 and is built anew from 36 shared pointers and 28 copies, and block 2 gets 2
        // copies.
        bool whole = old != nullptr && old->size() == count;
        for (std::size_t k = 0; whole && k < count; ++k) whole = unchanged(k);
        if (whole) {
            out.blocks_.push_back(before.blocks_[b]);
            continue;
        }
        auto block = std::make_shared<Block>();
        block->reserve(count);
        for (std::size_t k = 0; k < count; ++k) {
            block->push_back(unchanged(k) ? (*old)[k]
                                          : std::make_shared<const ChatMessage>(now[first + k]));
        }
        out.blocks_.push_back(std::move(block));
    }
    return out;
}

std::vector<ChatMessage> SnapshotMessages::to_vector() const {
    std::vector<ChatMessage> out;
    out.reserve(size_);
    for (const auto& block : blocks_) {
        for (const auto& message : *block) out.push_back(*message);
    }
    return out;
}

bool SnapshotMessages::operator==(const SnapshotMessages& other) const {
    if (size_ != other.size_) return false;
    for (std::size_t i = 0; i < size_; ++i) {
        if (!((*this)[i] == other[i])) return false;
    }
    return true;
}

} // namespace dz::core
