/*
 * Builds weak tags from a revision text or a shortened SHA-256, and compares tags by their opaque
 * part alone. `compute_value_etag` falls back to `compute_weak_etag`, and both wrap their text
 * with `weak_tag`. `etag_matches` undoes that wrapping on both sides, so W/"x", "x" and x compare
 * equal.
 */
#include "plumbing/roundtrip_etag.hpp"

#include "plumbing/json/value.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing {

namespace {

constexpr std::size_t kOpaqueDigestBytes = 8;

std::string weak_tag(std::string_view opaque) { return "W/\"" + std::string(opaque) + "\""; }

std::string_view opaque_part(std::string_view tag) {
    std::string_view text = utf8::trim(tag);
    if (text.size() > 1 && (text.starts_with("W/") || text.starts_with("w/"))) text.remove_prefix(2);
    text = utf8::trim(text);
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

} // namespace

std::string compute_weak_etag(std::string_view bytes) {
    const Sha256Digest digest = sha256(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string opaque;
    for (std::size_t i = 0; i < kOpaqueDigestBytes; ++i) {
        // High half first: byte 0x0a gives "0a", never a lone "a", so the length stays at 16.
        opaque += kHex[digest[i] >> 4];
        opaque += kHex[digest[i] & 0x0f];
    }
    return weak_tag(opaque);
}

std::string compute_value_etag(const nlohmann::json& value) {
    if (value.is_object()) {
        const auto revision = value.find("revision");
        if (revision != value.end() && revision->is_string() && !revision->get_ref<const std::string&>().empty()) {
            return weak_tag(revision->get_ref<const std::string&>());
        }
    }
    // Whatever the serialiser throws, the answer still gets a tag: that of the empty text, shared
    // by all such values.
    try {
        return compute_weak_etag(json::to_compact(value));
    } catch (...) {
        return compute_weak_etag("");
    }
}

bool etag_matches(const std::optional<std::string_view>& validator, std::string_view tag) {
    if (!validator) return false;
    const std::string_view wanted = opaque_part(tag);
    if (wanted.empty()) return false;
    std::string_view rest = *validator;
    for (;;) {
        const std::size_t comma = rest.find(',');
        // After the last comma `comma` is npos, and `substr` then takes all that is left.
        const std::string_view part = utf8::trim(rest.substr(0, comma));
        if (part == "*") return true;
        if (opaque_part(part) == wanted) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

} // namespace dz::plumbing
