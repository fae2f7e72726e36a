/*
 * Converts the display and orchestrator records to JSON, and reads the display state back. Display
 * state goes through a hand-written codec as an array whose slots have meaning by position, so
 * read and write must name the five parts in the same order. The other records are handed to the
 * generic codec, except the reconciliation report, whose object is built by hand. Reading reports
 * failure through the returned status or expected value.
 */
#include "domain/types/computer_use_types.hpp"
#include "plumbing/json/value.hpp"

namespace dz::plumbing::json {

namespace {

constexpr std::size_t kDisplayStateElements = 5;
constexpr std::string_view kDisplayStateExpectation = "a tuple of size 5";

} // namespace

// Decodes into a local snapshot and assigns out only once the whole array has been accepted, so a
// failure at any step leaves out as it was.
Status Codec<dz::domain::types::DisplayStateSnapshot>::read(Reader& r, dz::domain::types::DisplayStateSnapshot& out) {
    if (r.peek() != '[') return std::unexpected(r.invalid_type(kDisplayStateExpectation));
    auto st = r.begin_array();
    if (!st) return st;
    dz::domain::types::DisplayStateSnapshot s;
    for (std::size_t i = 0; i < kDisplayStateElements; ++i) {
        auto more = r.next_element(i == 0);
        if (!more) return std::unexpected(more.error());
        // An array that ends early is reported with the number of elements found: [[],[0,0]] stops
        // here with i at 2.
        if (!*more) return std::unexpected(invalid_length(r, i, kDisplayStateExpectation));
        Status element;
        switch (i) {
        case 0: element = Codec<std::vector<dz::domain::types::VirtualWindow>>::read(r, s.windows); break;
        case 1: element = Codec<dz::domain::types::Point>::read(r, s.cursor); break;
        case 2: element = Codec<std::string>::read(r, s.active_window_id); break;
        case 3: element = Codec<std::string>::read(r, s.active_app); break;
        // Only i == 4 gets here, since the loop ends at five.
        default: element = Codec<dz::domain::types::Point>::read(r, s.scroll_offset); break;
        }
        if (!element) return element;
    }
    auto end = r.end_array_exact();
    if (!end) return end;
    out = std::move(s);
    return {};
}

void Codec<dz::domain::types::DisplayStateSnapshot>::write(Writer& w, const dz::domain::types::DisplayStateSnapshot& s) {
    w.begin_array();
    write_to(w, s.windows);
    write_to(w, s.cursor);
    w.string(s.active_window_id);
    w.string(s.active_app);
    write_to(w, s.scroll_offset);
    w.end_array();
}

} // namespace dz::plumbing::json

namespace dz::domain::types {

namespace json = dz::plumbing::json;

std::string display_state_to_compact(const DisplayStateSnapshot& state) { return json::to_compact(state); }

std::expected<DisplayStateSnapshot, json::JsonError> read_display_state(std::string_view text) {
    return json::read_record<DisplayStateSnapshot>(text);
}

std::string window_list_to_compact(const std::vector<VirtualWindow>& windows) { return json::to_compact(windows); }

nlohmann::json ui_elements_to_value(const std::vector<UiElement>& elements) { return json::to_value(elements); }

void add_elements_member(nlohmann::json& object, const std::vector<UiElement>& elements) {
    // Replaces an earlier elements entry. A null value turns into an object first, while an array
    // or a string makes nlohmann's operator[] throw.
    object["elements"] = ui_elements_to_value(elements);
}

nlohmann::json swarm_consultation_to_value(const SwarmConsultation& consultation) {
    return json::to_value(consultation);
}

nlohmann::json behavioral_patterns_to_value(const std::vector<BehavioralPattern>& patterns) {
    return json::to_value(patterns);
}

nlohmann::json behavioral_procedures_to_value(const std::vector<BehavioralProcedure>& procedures) {
    return json::to_value(procedures);
}

nlohmann::json state_reconciliation_to_value(const StateReconciliation& reconciliation) {
    // Each inner pair starts with a string, so nlohmann builds an object and not an array. The
    // keys are listed by hand, so a new member appears in the JSON only once it is added here.
    return nlohmann::json{{"checkpoint_epoch", reconciliation.checkpoint_epoch},
                          {"current_epoch", reconciliation.current_epoch},
                          {"state_diverged", reconciliation.state_diverged},
                          {"external_drift_detected", reconciliation.external_drift_detected},
                          {"divergence_reasons", reconciliation.divergence_reasons},
                          {"suggested_recovery", reconciliation.suggested_recovery}};
}

} // namespace dz::domain::types
