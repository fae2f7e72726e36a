/*
 * Builds the model selection payload, finds a run record among those given and cuts a long text
 * into pages. An artifact read ties these together: the run is looked up by id, its text is chosen
 * from the record, and the page is cut from it with the shared offset and limit parameters.
 * Nothing is kept between calls, so the client carries its position forward through "nextOffset".
 */
#include "ui/checked_reads/run_lookup.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/utf8.hpp"
#include "ui/checked_reads/read_params.hpp"

namespace dz::ui::checked_reads {

using nlohmann::json;
namespace pj = plumbing::json;

std::string normalize_reasoning_effort(std::string_view stored) {
    // Trimming and lower-casing come first, so " MAX " gives "xhigh". An empty or unknown word
    // falls through to "default", which is not among the listed reasoningOptions.
    const std::string text = plumbing::ascii_lower(plumbing::utf8::trim(stored));
    if (text == "none" || text == "off" || text == "disabled") return "none";
    if (text == "low" || text == "minimal") return "low";
    if (text == "medium" || text == "med") return "medium";
    if (text == "high") return "high";
    if (text == "xhigh" || text == "max") return "xhigh";
    return "default";
}

json build_model_selection(std::string_view provider, std::string_view model,
                           std::string_view reasoning_effort, std::int64_t revision) {
    return json{{"provider", provider},
                {"model", model},
                {"revision", revision},
                {"reasoningEffort", normalize_reasoning_effort(reasoning_effort)},
                {"reasoningOptions", json::array({"none", "low", "medium", "high", "xhigh"})},
                {"busy", false},
                {"blocked", nullptr}};
}

std::string sha256_hex_ui(std::string_view bytes) { return plumbing::sha256_hex(bytes); }

namespace {

bool is_hex_digest_shape(std::string_view id) {
    return id.size() == 64 && std::ranges::all_of(id, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

} // namespace

std::optional<json> resolve_worker_run(const std::vector<json>& runs, std::string_view id) {
    for (const auto& run : runs) {
        const std::string* own = pj::string_of(pj::member(run, "id"));
        if (own != nullptr && *own == id) return run;
    }
    // Other shapes cannot equal a digest, so the hashing below is spared.
    if (!is_hex_digest_shape(id)) return std::nullopt;
    for (std::size_t k = 0; k < kRunDigestWindow && k < runs.size(); ++k) {
        // k counts back from the newest run: of three runs, k = 0 is runs[2] and k = 2 is runs[0].
        // As k is hashed too, a run's digest id changes once another is appended after it.
        const json& run = runs[runs.size() - 1 - k];
        const std::string* own = pj::string_of(pj::member(run, "id"));
        const std::string key = (own != nullptr ? *own : std::string()) + ":" + std::to_string(k);
        if (sha256_hex_ui(key) == id) return run;
    }
    return std::nullopt;
}

json paginate_text_response(std::string_view text, std::string_view name, std::uint64_t offset,
                            std::uint64_t limit) {
    const std::size_t len = text.size();
    // An offset past the end is cut to the length and yields an empty page with "more" false; one
    // inside a character moves back to its start.
    const std::size_t start = plumbing::utf8::floor_char_boundary(
        text, static_cast<std::size_t>(std::min<std::uint64_t>(offset, len)));
    // A plain sum could wrap for a huge limit and put the end before the start.
    const std::uint64_t wanted_end = plumbing::saturating_add(start, limit);
    std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(len, wanted_end));
    end = std::max(start, plumbing::utf8::floor_char_boundary(text, end));
    // With a two-byte character at 0 and a limit of 1, the end falls back to 0; it is then raised
    // to 2, past the limit, as a client following "nextOffset" would otherwise never advance.
    if (start < len && end == start) end = plumbing::utf8::ceil_char_boundary(text, start + 1);
    // The revision hashes the whole text, not the page, so pages of one unchanged text carry the
    // same one.
    return json{{"text", text.substr(start, end - start)},
                {"binary", false},
                {"revision", std::string(name) + "-" + sha256_hex_ui(text).substr(0, 12)},
                {"offset", start},
                {"nextOffset", end},
                {"size", len},
                {"more", end < len}};
}

std::optional<json> build_artifact_run_response(const std::vector<json>& runs, const json& params) {
    const std::string* run_id = pj::string_of(pj::member(params, "run"));
    if (run_id == nullptr) return std::nullopt;
    std::string text;
    // An id that matches no run leaves the text empty and still yields a page; only a missing
    // "run" string gives none.
    if (const auto run = resolve_worker_run(runs, *run_id)) {
        for (const std::string_view key : {"response", "error", "text"}) {
            const json* value = pj::member(*run, key);
            if (value == nullptr) continue;
            if (const std::string* found = pj::string_of(value)) text = *found;
            // The first key present decides, even when it holds no string: a later key is not
            // tried and the text stays empty.
            break;
        }
    }
    return paginate_text_response(text, "artifact", read_offset(params), read_page_limit(params));
}

} // namespace dz::ui::checked_reads
