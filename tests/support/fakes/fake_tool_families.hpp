/*
 * Stands in for the services behind the specialist tools, so a registry test runs without real
 * image, classification or display work. The vision fake logs each generation request under one
 * mutex and hands the test copies of those logs; its decoder recognises the bytes its own
 * generators emit. The classifier and display keep no state and turn their arguments into JSON.
 * The behavioural store works from two public vectors that a test can fill and inspect directly.
 */
#pragma once
// Specialist-family services for tests of the tool registry: a vision service that renders
// placeholder images and records what it was asked for, a swarm classifier that echoes its
// inputs, and a display whose browser echoes its arguments.

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/tool_family_services.hpp"

namespace dz::testing {

class FakeVisionAndDom : public domain::interfaces::IVisionAndDom {
public:
    struct SvgRequest {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::string title;
    };

    std::string generate_synthetic_svg(std::uint32_t width, std::uint32_t height,
                                       std::string_view title) const override {
        std::lock_guard lock(mutex_);
        svg_requests_.push_back({width, height, std::string(title)});
        return fmt::format("<svg width=\"{}\" height=\"{}\"><title>{}</title></svg>", width, height, title);
    }
    std::string generate_synthetic_bmp(std::uint32_t width, std::uint32_t height,
                                       domain::interfaces::RgbColor fill) const override {
        std::lock_guard lock(mutex_);
        bmp_fills_.push_back(fill);
        // The filler length varies with the area. The width is widened before multiplying and %
        // binds tighter than +, so 10 by 10 gives 100 % 97 + 52 = 55 zero bytes, 57 with the
        // prefix. The total stays between 54 and 150 bytes.
        return std::string("BM") + std::string(static_cast<std::size_t>(width) * height % 97 + 52, '\0');
    }
    // Judges by the leading bytes alone, so empty input or another prefix gets the error.
    Result<nlohmann::json> decode_image_metadata(std::string_view bytes) const override {
        if (bytes.starts_with("<svg")) return nlohmann::json{{"format", "svg"}};
        if (bytes.starts_with("BM")) return nlohmann::json{{"format", "bmp"}};
        return std::unexpected(
            Error::text("Unrecognized binary image header (expected PNG, JPEG, GIF, WebP, BMP, or SVG)"));
    }

    // Copies under the lock, so the caller can walk the result while other threads go on
    // generating.
    std::vector<SvgRequest> svg_requests() const {
        std::lock_guard lock(mutex_);
        return svg_requests_;
    }
    std::vector<domain::interfaces::RgbColor> bmp_fills() const {
        std::lock_guard lock(mutex_);
        return bmp_fills_;
    }

private:
    // Mutable, like the logs, because the generators are const yet append to them.
    mutable std::mutex mutex_;
    mutable std::vector<SvgRequest> svg_requests_;
    mutable std::vector<domain::interfaces::RgbColor> bmp_fills_;
};

class FakeSwarmClassifier : public domain::interfaces::ISwarmClassifier {
public:
    nlohmann::json classify_task_for_diridu(std::string_view objective, const std::vector<std::string>& target_files,
                                            const std::optional<std::string>& strategy,
                                            std::uint64_t max_specialists) const override {
        // An absent strategy becomes JSON null, so the key is present either way and a test can
        // tell "not given" from an empty string.
        return {{"objective", std::string(objective)},
                {"targetFiles", target_files},
                {"strategy", strategy ? nlohmann::json(*strategy) : nlohmann::json()},
                {"maxSpecialists", max_specialists}};
    }
};

class FakeVirtualDisplay : public domain::interfaces::IVirtualDisplayState {
public:
    Result<nlohmann::json> execute_action(const nlohmann::json& arguments) override {
        return nlohmann::json{{"display", arguments}};
    }
    Result<nlohmann::json> execute_browser_action(const nlohmann::json& arguments) override {
        return nlohmann::json{{"browser", arguments}};
    }
};

// A behavioural store that lists what it was given and learns nothing.
class FakeBehavioralStore : public domain::interfaces::IBehavioralKnowledgeStore {
public:
    std::vector<domain::types::BehavioralPattern> patterns;
    std::vector<domain::types::BehavioralProcedure> procedures;

    void record_outcome(std::string_view, std::string_view, bool, std::uint64_t) override {}
    std::optional<domain::types::BehavioralPattern> lookup_pattern(std::string_view, std::string_view) const override {
        return std::nullopt;
    }
    domain::types::StateReconciliation reconcile_state(std::uint64_t, std::uint64_t, bool) const override { return {}; }
    // Appends without looking for an equal entry, so registering twice lists twice. The lookups
    // ignore this list and answer nullopt even for a registered procedure.
    void register_procedure(domain::types::BehavioralProcedure procedure) override {
        procedures.push_back(std::move(procedure));
    }
    std::optional<domain::types::BehavioralProcedure> lookup_procedure(std::string_view,
                                                                       std::string_view) const override {
        return std::nullopt;
    }
    std::vector<domain::types::BehavioralProcedure> list_procedures() const override { return procedures; }
    std::vector<domain::types::BehavioralPattern> list_patterns() const override { return patterns; }
    std::size_t pattern_count() const override { return patterns.size(); }
    // Stays 0 whatever the setter below is given.
    std::uint64_t current_layout_epoch() const override { return 0; }
    void set_current_layout_epoch(std::uint64_t) override {}
};

} // namespace dz::testing
