#pragma once
// The engine's guarded fields, each reached with its own lock held for the duration of `f`.
// They are not part of the engine's public face: a caller that only reads or switches holds
// one of the engine's parts (`SavePoints`, `ContextInspector`, `ProviderSwitcher`) or calls
// a settings or turn operation. What includes this header takes engine locks itself: the
// turn loop, the slash commands, the context inspector, the worker's conversation, compaction
// and change methods, and tests that look inside. Where they nest, they follow the engine's
// lock order (see `AgentEngine`): session, vfs, memory, then snapshots or
// cached_system_prompt, then prefix_tracker.

#include <concepts>
#include <type_traits>
#include <utility>

#include "core/engine.hpp"

namespace dz::core {

template <class E>
concept EngineRef = std::same_as<std::remove_const_t<E>, AgentEngine>;

class EngineLocks {
public:
    template <EngineRef E, class F> static decltype(auto) with_session(E& engine, F&& f) {
        return engine.with_session(std::forward<F>(f));
    }
    template <class F> static decltype(auto) with_vfs(AgentEngine& engine, F&& f) {
        return engine.with_vfs(std::forward<F>(f));
    }
    template <class F> static decltype(auto) with_snapshots(AgentEngine& engine, F&& f) {
        return engine.with_snapshots(std::forward<F>(f));
    }
    template <class F> static decltype(auto) with_snapshot_cas_ids(AgentEngine& engine, F&& f) {
        return engine.with_snapshot_cas_ids(std::forward<F>(f));
    }
    template <class F> static decltype(auto) with_workspace_store(AgentEngine& engine, F&& f) {
        return engine.with_workspace_store(std::forward<F>(f));
    }
    template <class F> static decltype(auto) with_prefix_tracker(AgentEngine& engine, F&& f) {
        return engine.with_prefix_tracker(std::forward<F>(f));
    }
    template <EngineRef E, class F>
    static decltype(auto) with_cached_system_prompt(E& engine, F&& f) {
        return engine.with_cached_system_prompt(std::forward<F>(f));
    }
    template <class F> static decltype(auto) with_recent_receipts(AgentEngine& engine, F&& f) {
        return engine.with_recent_receipts(std::forward<F>(f));
    }
};

} // namespace dz::core
