#pragma once
// The fast form of one streamed event payload.
//
// A streamed answer is thousands of small JSON payloads, nearly all of which only add a few
// characters of text or of tool-call arguments. The stream aggregator reads each payload into
// an `SseFastFrame` first: only the members needed to recognise those increments are decoded,
// everything else is checked and skipped without being built, and texts are taken from the
// payload in place. Payloads the fast frame cannot settle are read again as full values.
//
// One record covers three dialects: Chat Completions chunks ("choices"), Responses events
// ("type", "delta", "item_id", "output_index") and Anthropic Messages events ("type", "index",
// "delta" as an object). Gemini chunks are only recognised ("candidates").

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "plumbing/json/codec.hpp"

namespace dz::domain::types {

// Text read from a payload: a view into the payload when the JSON string held no escape (the
// common case), the decoded copy otherwise. A frame that borrows must not outlive the payload
// text it was read from.
class FastText {
public:
    FastText() = default;
    static FastText borrowed(std::string_view text) {
        FastText t;
        t.view_ = text;
        return t;
    }
    static FastText owned(std::string text) {
        FastText t;
        t.owned_ = std::make_unique<std::string>(std::move(text));
        t.view_ = *t.owned_;
        return t;
    }
    FastText(const FastText& other) { *this = other; }
    FastText& operator=(const FastText& other) {
        if (this == &other) return *this;
        if (other.owned_) {
            owned_ = std::make_unique<std::string>(*other.owned_);
            view_ = *owned_;
        } else {
            owned_.reset();
            view_ = other.view_;
        }
        return *this;
    }
    // The owned text lives on the heap, so a move leaves the view valid.
    FastText(FastText&&) noexcept = default;
    FastText& operator=(FastText&&) noexcept = default;

    std::string_view view() const { return view_; }
    bool is_borrowed() const { return owned_ == nullptr; }
    std::string str() const { return std::string(view_); }

    bool operator==(std::string_view other) const { return view_ == other; }
    bool operator==(const FastText& other) const { return view_ == other.view_; }

private:
    std::string_view view_;
    // Set only for text that held escapes; kept small so that frames stay cheap to move.
    std::unique_ptr<std::string> owned_;
};

// A member whose value is not kept: only whether it was there with a value other than null.
// The value is still read over and must be valid JSON.
struct PresenceFlag {
    bool present = false;

    explicit operator bool() const { return present; }
    bool operator==(const PresenceFlag&) const = default;
};

// The object form of a top-level "delta": an Anthropic block delta such as
// {"type":"text_delta","text":"..."} or {"type":"input_json_delta","partial_json":"..."}.
struct AnthropicDelta {
    std::optional<FastText> type;
    std::optional<FastText> text;
    std::optional<FastText> partial_json;
};

// A top-level "delta": text (a Responses event) or the object form (an Anthropic event).
using DeltaField = std::variant<FastText, AnthropicDelta>;

// The delta of a Chat Completions choice.
struct FastChatDelta {
    std::optional<FastText> content;  // the text increment
    PresenceFlag tool_calls;          // the chunk carries tool-call increments
};

// The first choice of a Chat Completions chunk.
struct FastChoice {
    std::optional<FastChatDelta> delta;
    PresenceFlag message;  // the choice carries a whole message instead of a delta
    PresenceFlag finish_reason;  // the choice ends the answer
};

struct SseFastFrame {
    std::optional<FastText> type;
    std::optional<DeltaField> delta;
    std::optional<std::uint64_t> index;
    std::optional<FastText> item_id;
    std::optional<std::uint64_t> output_index;
    std::optional<FastChoice> choices;  // the first element of "choices" only
    PresenceFlag candidates;
    PresenceFlag error;
    PresenceFlag usage;

    // The text form of "delta", or null.
    const FastText* delta_text() const;
    // The object form of "delta", or null.
    const AnthropicDelta* delta_object() const;
};

// Reads one payload. Texts of the frame may point into `payload`. A failed read only means
// that the payload takes the full reading path.
std::expected<SseFastFrame, plumbing::json::JsonError> read_sse_fast_frame(std::string_view payload);

} // namespace dz::domain::types

namespace dz::plumbing::json {

template <>
struct Codec<domain::types::FastText> {
    static Status read(Reader& r, domain::types::FastText& out);
    static void write(Writer& w, const domain::types::FastText& v) { w.string(v.view()); }
};

template <>
struct Codec<domain::types::PresenceFlag> {
    static Status read(Reader& r, domain::types::PresenceFlag& out);
    static void write(Writer& w, const domain::types::PresenceFlag& v) { w.boolean(v.present); }
};

// The top-level "delta" is the one optional member for which null is not "absent": it must be
// a string or an object, so it gets its own reader instead of the general optional one.
template <>
struct Codec<std::optional<domain::types::DeltaField>> {
    static Status read(Reader& r, std::optional<domain::types::DeltaField>& out);
};

// "choices" is an array of which only the first element is decoded; null or an empty array
// give no choice.
template <>
struct Codec<std::optional<domain::types::FastChoice>> {
    static Status read(Reader& r, std::optional<domain::types::FastChoice>& out);
};

template <>
struct RecordTraits<domain::types::FastChatDelta> {
    using T = domain::types::FastChatDelta;
    static constexpr std::string_view name = "FastChatDelta";
    static constexpr auto fields = std::make_tuple(optional("content", &T::content),
                                                   optional("tool_calls", &T::tool_calls));
};

template <>
struct RecordTraits<domain::types::FastChoice> {
    using T = domain::types::FastChoice;
    static constexpr std::string_view name = "FastChoice";
    static constexpr auto fields = std::make_tuple(optional("delta", &T::delta), optional("message", &T::message),
                                                   optional("finish_reason", &T::finish_reason));
};

template <>
struct RecordTraits<domain::types::SseFastFrame> {
    using T = domain::types::SseFastFrame;
    static constexpr std::string_view name = "SseFastFrame";
    static constexpr auto fields = std::make_tuple(
        optional("type", &T::type), optional("delta", &T::delta), optional("index", &T::index),
        optional("item_id", &T::item_id), optional("output_index", &T::output_index),
        optional("choices", &T::choices), optional("candidates", &T::candidates), optional("error", &T::error),
        optional("usage", &T::usage));
};

} // namespace dz::plumbing::json
