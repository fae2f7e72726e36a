// ctest-labels: s18
// How the workspace window reads the probe's step names: the provider each "models-..." step
// shows, the project run view's action each "project-..." step passes on, and the checkpoint
// each "checkpoint-link-..." step opens.
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "VavevivCodeCore/probe/WorkspaceProbeSteps.hpp"

namespace {

using namespace vaveviv::core;

// Runs three lookups that turn a probe step name into what the workspace window should act on,
// with one table for each lookup. A row pairs a step with the expected result, and nullopt is the
// answer for a name the lookup does not recognise. The rows mix exact names, aliases that share
// one result and near misses, so a lookup loosened to plain prefix matching fails here. No state
// passes between rows, so they can be added or reordered freely.
TEST(WorkspaceProbeSteps, ProviderStepsNameTheProviderTheyShow) {
    const std::pair<std::string_view, std::optional<std::string_view>> table[] = {
        {"models-claude", "claude-subscription-directsdk-experimental"},
        {"models-openrouter", "openrouter"},
        {"models-cline", "cline-pass"},
        {"models-cline-pass", "cline-pass"},
        {"models-nous", "nous"},
        {"models-nous-research", "nous"},
        {"models-opencode", "opencode"},
        {"models-apple-playground", "apple-playground"},
        {"models-local", "apple-playground"},
        {"models-playground", "apple-playground"},
        {"models-openai", "openai-codex"},
        // Not provider steps: the rest of a name is no provider id of its own.
        {"models-anthropic", std::nullopt},
        {"models-refresh", std::nullopt},
        {"models-close", std::nullopt},
        {"models", std::nullopt},
        {"model-select:openai", std::nullopt},
    };
    // The streamed step names the failing row, and EXPECT_EQ lets the remaining rows still run.
    for (const auto& [step, provider] : table) EXPECT_EQ(probeStepProvider(step), provider) << step;
}

// Cutting off "project-" is not enough: project-view-repair gives "repair",
// project-configure-scroll gives "configuration-end" and project-configure-save gives "save".
TEST(WorkspaceProbeSteps, ProjectStepsPassTheRunViewsOwnAction) {
    const std::pair<std::string_view, std::optional<std::string>> table[] = {
        {"project-start", "start"},
        {"project-stop", "stop"},
        {"project-automatic", "automatic"},
        {"project-repair", "repair"},
        {"project-view-repair", "repair"},
        {"project-details", "details"},
        {"project-configure", "configure"},
        {"project-draft", "draft"},
        {"project-refresh", "refresh"},
        {"project-configure-scroll", "configuration-end"},
        {"project-configure-save", "save"},
        {"project", std::nullopt},
        {"files", std::nullopt},
    };
    for (const auto& [step, action] : table) EXPECT_EQ(probeProjectRunAction(step), action) << step;
}

// A malformed place after the colon refuses the whole step instead of falling back to the form
// without a place.
TEST(WorkspaceProbeSteps, CheckpointLinkStepsNameTheFieldAndTheRunTheyRead) {
    using Link = std::optional<ProbeCheckpointLink>;
    // The outer nullopt means no link at all, while the inner one means a link without a place:
    // "checkpoint-link-before" keeps its field, "checkpoint-link-before:" gives nothing.
    const std::pair<std::string_view, Link> table[] = {
        {"checkpoint-link-before", ProbeCheckpointLink{"checkpointBefore", std::nullopt}},
        {"checkpoint-link-after", ProbeCheckpointLink{"checkpointAfter", std::nullopt}},
        {"checkpoint-link-before:2", ProbeCheckpointLink{"checkpointBefore", 2}},
        {"checkpoint-link-after:12", ProbeCheckpointLink{"checkpointAfter", 12}},
        // The place counts from 1 and is a plain number.
        {"checkpoint-link-before:0", std::nullopt},
        {"checkpoint-link-before:", std::nullopt},
        {"checkpoint-link-before:-1", std::nullopt},
        {"checkpoint-link-before:2x", std::nullopt},
        {"checkpoint-link-before:9999999", std::nullopt},
        {"checkpoint-link-beforehand", std::nullopt},
        {"checkpoint-restore", std::nullopt},
    };
    for (const auto& [step, link] : table) EXPECT_EQ(probeCheckpointLink(step), link) << step;
}

} // namespace
