#pragma once
// Pure text functions that cope with model-written tool arguments: several JSON values in a
// row, names and arguments streamed in pieces, finished arguments that need normalising
// before dispatch. None keeps state; callers keep any accumulated text per tool call.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/result.hpp"

namespace dz::plumbing {

// The top-level JSON values of a text, in order, and everything else: bracketed segments
// that did not parse, text between values, an unterminated tail. White space between
// values is not kept in `rest`.
struct JsonRoots {
    std::vector<nlohmann::json> roots;
    std::string rest;
};

// Splits a text into its top-level JSON objects and arrays. Only tab, line feed, form feed,
// carriage return and space count as separating white space here.
JsonRoots extract_json_roots(std::string_view text);

// Best-effort repair of model-written JSON: the literals True, False and None after a colon,
// single quotes in a text without double quotes, trailing commas, and strings, objects and
// arrays left open at the end. A text that already parses comes back trimmed and otherwise
// unchanged. The result is not parsed again and may still be invalid JSON.
std::string repair_json_string(std::string_view text);

// Normalises the arguments of a finished tool call. `source` names who produced them
// ("openai", "anthropic", "gemini", "scripted", ...) and starts every error text:
//   - blank text gives "{}";
//   - one JSON object gives the trimmed text itself, not rewritten;
//   - any other single JSON value fails with "<source> returned non-object tool arguments";
//   - the same object written several times in a row gives it once, in compact form;
//   - text that is not such a run fails with "<source> returned invalid tool arguments" or
//     "<source> returned <n> conflicting concatenated JSON payloads".
// No repair of malformed JSON is attempted here.
Result<std::string> normalize_completed_tool_call_arguments(std::string_view arguments, std::string_view source);

// Merges one streamed fragment of a tool name into the name collected so far. Providers
// either send the name in pieces or resend the whole name so far; a fragment equal to the
// collected name, or extending it, replaces it, and any other fragment is appended.
std::string accumulate_streaming_tool_name(std::string_view collected, std::string_view fragment);

struct StreamingArgumentsDelta {
    std::string delta;        // what the chunk adds (possibly empty)
    std::string accumulated;  // the argument text after the chunk
    bool operator==(const StreamingArgumentsDelta&) const = default;
};

// Merges one streamed chunk of tool arguments into the text collected so far, whichever way
// the provider streams: as deltas, as the whole text so far, opening with a placeholder "{}",
// or repeating the finished object at the end.
StreamingArgumentsDelta compute_streaming_arguments_delta(std::string_view accumulated, std::string_view chunk);

// The same merge done in place, for callers that keep the text across many chunks and must
// not copy it for each one. Returns the delta, a part of `chunk`.
std::string_view merge_streaming_arguments(std::string& accumulated, std::string_view chunk);

// A preview of an edit while its tool call is still streaming: the file it targets, when
// the arguments name one so far, and a unified-diff text.
struct LiveDiff {
    std::optional<std::string> path;
    std::string diff;
    bool operator==(const LiveDiff&) const = default;
};

// The live preview of an editing tool call (a name holding "edit", "replace", "write" or
// "patch", any case) from arguments that may stop anywhere: the streamed diff itself when
// the arguments carry one, else a diff of the first 24 lines of the old and new texts.
// None for other tools and for arguments that give nothing to show yet.
std::optional<LiveDiff> synthesize_streaming_tool_diff(std::string_view tool_name, std::string_view partial_arguments);

// The string value of the first key (in list order) that has one in a JSON text that may
// stop anywhere. Only the first occurrence of each quoted key is looked at; a value cut by
// the end of the text counts when something of it was decoded. Escapes other than \" \/
// \\ \n \r \t stand for the escaped character itself (\u is not decoded). With
// `max_line_feeds`, decoding stops after that many line feeds: callers that only show the
// first lines of a long value need not decode all of it.
std::optional<std::string> partial_json_string_value(std::string_view text,
                                                     std::initializer_list<std::string_view> keys,
                                                     std::optional<std::size_t> max_line_feeds = std::nullopt);

} // namespace dz::plumbing
