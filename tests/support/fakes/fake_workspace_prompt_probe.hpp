#pragma once
// A workspace probe for tests: answers every root with the snapshot set on it.

#include <atomic>

#include "core/workspace_prompt_probe.hpp"

namespace dz::testing {

class FakeWorkspacePromptProbe : public core::IWorkspacePromptProbe {
public:
    FakeWorkspacePromptProbe() {
        snapshot.os = "macos";
        snapshot.shell = "/bin/zsh";
    }

    domain::types::WorkspaceProbeSnapshot probe_cached(const std::filesystem::path&) const override {
        ++calls_;
        return snapshot;
    }
    int calls() const { return calls_; }

    domain::types::WorkspaceProbeSnapshot snapshot;

private:
    mutable std::atomic<int> calls_{0};
};

} // namespace dz::testing
