// The output governor with its spills, and the loop breaker.

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/tool_governor.hpp"
#include "domain/types/builtin_tool_names.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

using nlohmann::json;

// The longest prefix of `text` of at most `max_bytes` that ends on a character boundary.
std::string_view prefix_within(std::string_view text, std::size_t max_bytes) {
    // The limit is clamped to the text's size first, so a text shorter than the limit comes back
    // whole; a limit that falls inside a multi-byte character gives a slightly shorter prefix.
    return text.substr(0,
                       plumbing::utf8::floor_char_boundary(text, std::min(max_bytes, text.size())));
}

// Offsets of the first byte of each line. "a\nb\n" gives 0, 2 and 4: a trailing newline opens one
// more, empty line, which agrees with the count made in govern_text. `line_count` only sizes the
// reservation.
std::vector<std::size_t> line_starts_of(std::string_view text, std::size_t line_count) {
    std::vector<std::size_t> starts;
    starts.reserve(line_count);
    starts.push_back(0);
    for (std::size_t feed = text.find('\n'); feed != std::string_view::npos;
         feed = text.find('\n', feed + 1)) {
        starts.push_back(feed + 1);
    }
    return starts;
}

// The value with every text in it redacted; keys, numbers and the shape as they were.
json with_redacted_texts(const json& value) {
    if (value.is_string()) return plumbing::DeterministicSecretRedactor::redact(value.get_ref<const std::string&>());
    if (value.is_array()) {
        json out = json::array();
        for (const auto& item : value) out.push_back(with_redacted_texts(item));
        return out;
    }
    if (value.is_object()) {
        json out = json::object();
        for (const auto& [key, item] : value.items()) out[key] = with_redacted_texts(item);
        return out;
    }
    return value;
}

} // namespace

// ---------------------------------------------------------------- output governor

std::string ToolOutputGovernor::model_text(const json& result) const {
    // A plain string goes out as its own text, without JSON quotes or escapes.
    if (result.is_string())
        return plumbing::DeterministicSecretRedactor::redact(result.get_ref<const std::string&>());
    // Each text of the result is redacted as itself first: encoded into JSON, a file's
    // `password = "..."` reads `password = \"...\"` and its lines run together, which the
    // patterns for quoted values and env-style lines would not see. The encoding is then
    // redacted as a whole for secrets that span a key and its value.
    const json redacted = with_redacted_texts(result);
    // Compact JSON puts the whole result on one line, which could only be cut by bytes. A result
    // over the byte limit is therefore indented, so that govern_text can keep its first and last
    // lines and retrieve_spill can page through it.
    std::string text = plumbing::json::to_compact(redacted);
    if (text.size() > byte_limit_) text = plumbing::json::to_indented(redacted);
    return plumbing::DeterministicSecretRedactor::redact(text);
}

GovernedOutput ToolOutputGovernor::govern(const json& result) {
    return govern_text(model_text(result));
}

GovernedOutput ToolOutputGovernor::govern_text(std::string text) {
    // Newlines plus one, so an empty text counts as one line. The number has to equal the size of
    // `line_starts`, because the loops below use it to index Spill::line.
    const std::size_t line_count =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (text.size() <= byte_limit_ && line_count <= line_limit_)
        return GovernedOutput{std::move(text), {}, false};

    Spill spill;
    // The starts are taken before the text is moved away. They are offsets rather than views, so
    // they stay right wherever the string ends up.
    spill.line_starts = line_starts_of(text, line_count);
    spill.text = std::move(text);
    const std::string spill_id = store_spill(std::move(spill));
    // The excerpt is built from the stored copy. Nothing below changes `spills_`, so the reference
    // holds until the return.
    const Spill& kept = spills_.find(spill_id)->second;

    std::string out;
    if (line_count == 1) {
        const std::string marker = fmt::format(
            "\n... [output truncated; call retrieve_spill_content with spillId '{}'] ...",
            spill_id);
        // The sizes are unsigned: without the comparison a marker longer than the limit would wrap
        // to a huge room instead of 0.
        const std::size_t room = byte_limit_ > marker.size() ? byte_limit_ - marker.size() : 0;
        out.assign(prefix_within(kept.text, room));
        out.append(marker);
        return GovernedOutput{std::move(out), spill_id, true};
    }

    const std::string marker = fmt::format(
        "... [output truncated; call retrieve_spill_content with spillId '{}' to inspect more] ...",
        spill_id);
    // A line limit of 200 keeps 100 lines from the start and 50 from the end. The floors take over
    // for small limits: a limit of 12 would give 6 and 3, but 20 and 10 are used.
    const std::size_t head = std::max<std::size_t>(line_limit_ / 2, 20);
    const std::size_t tail = std::max<std::size_t>(line_limit_ / 4, 10);
    const std::size_t head_taken = std::min(head, line_count);
    for (std::size_t i = 0; i < head_taken; ++i) {
        out.append(kept.line(i));
        out.push_back('\n');
    }
    out.append(marker);
    // The tail is drawn only from lines after the head, so no line is shown twice. With 25 lines,
    // a head of 20 and a tail of 10, the tail is the last 5. A text spilled for its bytes alone
    // may fit in the head and then has no tail.
    if (line_count > head) {
        const std::size_t tail_taken = std::min(tail, line_count - head);
        for (std::size_t i = line_count - tail_taken; i < line_count; ++i) {
            out.push_back('\n');
            out.append(kept.line(i));
        }
    }

    // Few but long lines can still exceed the byte limit. The excerpt is then cut from its end,
    // which may take the marker with it, so the marker is added again after the cut; the extra 1
    // in `room` pays for the newline before it.
    if (out.size() > byte_limit_) {
        const std::size_t room =
            byte_limit_ > marker.size() + 1 ? byte_limit_ - (marker.size() + 1) : 0;
        const auto prefix = prefix_within(out, room);
        if (!prefix.empty()) {
            std::string cut(prefix);
            cut.push_back('\n');
            cut.append(marker);
            out = std::move(cut);
        } else {
            // No room for any text beside the marker: the marker itself is cut to the limit.
            out.assign(prefix_within(marker, byte_limit_));
        }
    }
    return GovernedOutput{std::move(out), spill_id, true};
}

std::string_view ToolOutputGovernor::Spill::line(std::size_t index) const {
    const std::size_t start = line_starts[index];
    const std::size_t end =
        index + 1 < line_starts.size() ? line_starts[index + 1] - 1 : text.size();
    return std::string_view(text).substr(start, end - start);
}

// Stores the spill under a new id and drops the oldest ones to make room. `spill_order_` and
// `spills_` must hold the same ids, so they change together. The counter is not reset by clear(),
// so an id from before a clear does not come to name a later spill.
std::string ToolOutputGovernor::store_spill(Spill spill) {
    ++spill_counter_;
    std::string id = fmt::format("spill_{}", spill_counter_);
    while (spill_order_.size() >= kMaxSpills) {
        spills_.erase(spill_order_.front());
        spill_order_.pop_front();
    }
    spills_.insert_or_assign(id, std::move(spill));
    spill_order_.push_back(id);
    return id;
}

// Lines are numbered from 1 and both ends are included; a start of 0 is read as 1. An id that was
// never given out, was evicted or was cleared yields nullopt.
std::optional<json>
ToolOutputGovernor::retrieve_spill(std::string_view spill_id, std::uint64_t start_line,
                                   std::optional<std::uint64_t> end_line) const {
    const auto found = spills_.find(spill_id);
    if (found == spills_.end()) return std::nullopt;
    const Spill& spill = found->second;
    const std::uint64_t total = spill.line_count();

    const std::uint64_t start = start_line == 0 ? 1 : start_line;
    // Without an end the page runs on from the start by kSpillPageLines. A start near the top of
    // the range would overflow that sum, so it saturates, and the next step brings it down to the
    // last line.
    std::uint64_t end =
        end_line.value_or(start > std::numeric_limits<std::uint64_t>::max() - kSpillPageLines
                              ? std::numeric_limits<std::uint64_t>::max()
                              : start + kSpillPageLines);
    end = std::min(end, total);

    std::string content;
    // A start past the end is not an error: for 10 lines and a start of 50 the page reports
    // startLine 50, endLine 10 and empty content, and totalLines tells the caller where the text
    // ends.
    if (start <= total && start <= end) {
        for (std::uint64_t line = start; line <= end; ++line) {
            if (line > start) content.push_back('\n');
            content.append(spill.line(line - 1));
        }
    }
    json page = json::object();
    page["found"] = true;
    page["spillId"] = found->first;
    page["startLine"] = start;
    page["endLine"] = end;
    page["totalLines"] = total;
    page["content"] = std::move(content);
    return page;
}

void ToolOutputGovernor::clear() {
    spill_order_.clear();
    spills_.clear();
}

// ---------------------------------------------------------------- loop breaker

std::optional<std::string> ToolLoopBreaker::record_and_check(std::string_view tool,
                                                             const json& arguments, bool lenient) {
    // The canonical name makes a call through an alias count as the same call. nlohmann::json
    // keeps object keys sorted, so the order in which arguments were written makes no difference.
    std::string signature(domain::types::canonical_tool_name(tool));
    signature.push_back(':');
    signature.append(plumbing::json::to_compact(arguments));

    // The call is recorded before it is judged, so both counts below include it, and a refused
    // call still counts towards the next one.
    if (history_.size() >= kLoopBreakerHistory) history_.pop_front();
    history_.push_back(signature);

    const std::size_t total =
        static_cast<std::size_t>(std::count(history_.begin(), history_.end(), signature));
    std::size_t run = 0;
    for (auto it = history_.rbegin(); it != history_.rend() && *it == signature; ++it) ++run;

    // With a threshold of 3 the ceiling is 4. A strict check refuses the third identical call in
    // the history, even with other calls in between; a lenient one waits for the fourth in a row
    // or the fifth in total.
    const std::size_t ceiling = std::max<std::size_t>(threshold_ + 1, 4);
    const bool refused =
        lenient ? (run >= ceiling || total > ceiling) : (total >= threshold_ || run >= ceiling);
    if (!refused) return std::nullopt;
    return fmt::format("Loop breaker triggered: tool '{}' called {} times ({} consecutive) with "
                       "identical arguments",
                       tool, total, run);
}

} // namespace dz::core
