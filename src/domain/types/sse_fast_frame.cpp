#include "domain/types/sse_fast_frame.hpp"

namespace dz::domain::types {

const FastText* SseFastFrame::delta_text() const { return delta ? std::get_if<FastText>(&*delta) : nullptr; }

const AnthropicDelta* SseFastFrame::delta_object() const {
    return delta ? std::get_if<AnthropicDelta>(&*delta) : nullptr;
}

std::expected<SseFastFrame, plumbing::json::JsonError> read_sse_fast_frame(std::string_view payload) {
    return plumbing::json::read_record<SseFastFrame>(payload);
}

} // namespace dz::domain::types

namespace dz::plumbing::json {

using domain::types::AnthropicDelta;
using domain::types::DeltaField;
using domain::types::FastChoice;
using domain::types::FastText;
using domain::types::PresenceFlag;

namespace {

constexpr std::string_view kDeltaExpectation = "string or anthropic delta object";
constexpr std::string_view kChoicesExpectation = "choices array";

// The object form of "delta". Unlike a record it keeps the last value of a repeated member:
// Anthropic deltas are taken as they come, and a later member simply wins.
Status read_anthropic_delta(Reader& r, AnthropicDelta& out) {
    auto st = r.begin_object();
    if (!st) return st;
    std::string decoded_key;
    for (bool first = true;; first = false) {
        auto raw_key = r.next_key_raw(first);
        if (!raw_key) return std::unexpected(raw_key.error());
        if (!*raw_key) return {};
        std::string_view key = (*raw_key)->text(decoded_key);
        std::optional<FastText>* target = nullptr;
        if (key == "type") target = &out.type;
        else if (key == "text") target = &out.text;
        else if (key == "partial_json") target = &out.partial_json;
        if (target == nullptr) {
            auto s = r.skip_value();
            if (!s) return s;
            continue;
        }
        auto s = Codec<std::optional<FastText>>::read(r, *target);
        if (!s) return s;
    }
}

} // namespace

Status Codec<FastText>::read(Reader& r, FastText& out) {
    auto raw = r.read_string_raw();
    if (!raw) return std::unexpected(raw.error());
    out = raw->escaped ? FastText::owned(raw->decoded()) : FastText::borrowed(raw->body);
    return {};
}

Status Codec<PresenceFlag>::read(Reader& r, PresenceFlag& out) {
    if (r.peek() == 'n') {
        out.present = false;
        return r.read_null();
    }
    out.present = true;
    return r.skip_value();
}

Status Codec<std::optional<DeltaField>>::read(Reader& r, std::optional<DeltaField>& out) {
    auto c = r.peek();
    if (c == '"') {
        FastText text;
        auto st = Codec<FastText>::read(r, text);
        if (!st) return st;
        out.emplace(std::move(text));
        return {};
    }
    if (c == '{') {
        AnthropicDelta object;
        auto st = read_anthropic_delta(r, object);
        if (!st) return st;
        out.emplace(std::move(object));
        return {};
    }
    return std::unexpected(r.invalid_type(kDeltaExpectation));
}

Status Codec<std::optional<FastChoice>>::read(Reader& r, std::optional<FastChoice>& out) {
    auto c = r.peek();
    if (c == 'n') {
        out.reset();
        return r.read_null();
    }
    if (c != '[') return std::unexpected(r.invalid_type(kChoicesExpectation));
    auto st = r.begin_array();
    if (!st) return st;
    out.reset();
    for (bool first = true;; first = false) {
        auto more = r.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) return {};
        if (!first) {
            auto s = r.skip_value();
            if (!s) return s;
            continue;
        }
        FastChoice choice;
        auto s = Codec<FastChoice>::read(r, choice);
        if (!s) return s;
        out = std::move(choice);
    }
}

} // namespace dz::plumbing::json
