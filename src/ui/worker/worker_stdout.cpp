#include "ui/worker/worker_stdout.hpp"

#include <charconv>
#include <cstdio>
#include <optional>

#include "plumbing/json/value.hpp"
#include "plumbing/utf8.hpp"
#include "ui/console.hpp"
#include "ui/worker/numeric_request_id.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

// Strings and keys replaced by their lossy decoding; the rest copied as is.
nlohmann::json valid_utf8_copy(const nlohmann::json& value) {
    namespace utf8 = plumbing::utf8;
    if (value.is_string()) return utf8::decode_lossy(value.get_ref<const std::string&>());
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : value) out.push_back(valid_utf8_copy(item));
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, item] : value.items()) out[utf8::decode_lossy(key)] = valid_utf8_copy(item);
        return out;
    }
    return value;
}

bool write_standard_output(std::string_view line) {
    const bool written = std::fwrite(line.data(), 1, line.size(), stdout) == line.size();
    return std::fflush(stdout) == 0 && written;
}

} // namespace

std::shared_ptr<WorkerStdout> WorkerStdout::standard_output() {
    return std::make_shared<WorkerStdout>(console::stdout_mutex(), write_standard_output);
}

std::shared_ptr<WorkerStdout> WorkerStdout::with_sink(Sink sink) {
    auto lock = std::make_unique<std::mutex>();
    auto out = std::make_shared<WorkerStdout>(*lock, std::move(sink));
    out->own_lock_ = std::move(lock);
    return out;
}

EventSeqCounter make_event_seq_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

IdentifierCounter make_identifier_counter() {
    return std::make_shared<std::atomic<std::uint64_t>>(0);
}

namespace {

// The frame with a numeric request id carried as text (numeric_request_id.hpp) given back as
// its number; none when the frame's id is not one.
std::optional<nlohmann::json> with_numeric_id(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    const auto id = value.find("id");
    if (id == value.end() || !id->is_string()) return std::nullopt;
    auto number = numeric_request_id_value(id->get_ref<const std::string&>());
    if (!number) return std::nullopt;
    nlohmann::json copy = value;
    copy["id"] = std::move(*number);
    return copy;
}

} // namespace

std::string render_jsonl_line(const nlohmann::json& value) {
    if (auto restored = with_numeric_id(value)) return render_jsonl_line(*restored);
    std::string text = plumbing::json::to_compact(value);
    // Almost every line is valid already; only the rare one pays for a second pass.
    if (!plumbing::utf8::is_valid(text)) text = plumbing::json::to_compact(valid_utf8_copy(value));
    return text;
}

void emit_jsonl_line(WorkerStdout& out, const nlohmann::json& value) {
    std::string line;
    try {
        line = render_jsonl_line(value) + "\n";
    } catch (...) {
        return;
    }
    std::lock_guard lock(out.lock());
    out.write_locked(line);
}

void emit_rendered_response(WorkerStdout& out, std::string_view id,
                            const std::function<void(std::string& line)>& append_result, std::string& line) {
    line.clear();
    try {
        // The frame around a null result, rendered as every line is (a numeric id given back as
        // its number), with the result's text written in place of the null.
        const std::string frame = render_jsonl_line(response_result(id, nullptr));
        constexpr std::string_view kNullResult = "\"result\":null";
        const std::size_t at = frame.find(kNullResult);
        if (at == std::string::npos) return;
        const std::size_t value_at = at + kNullResult.size() - 4;
        line.append(frame, 0, value_at);
        append_result(line);
        line.append(frame, value_at + 4);
        line += '\n';
    } catch (...) {
        return;
    }
    std::lock_guard lock(out.lock());
    out.write_locked(line);
}

void emit_seq_event(WorkerStdout& out, std::atomic<std::uint64_t>& counter, nlohmann::json event) {
    std::lock_guard lock(out.lock());
    // The number is drawn under the writer's lock, so the order of `seq` is the output order;
    // a line that then fails to write still uses its number up.
    const std::uint64_t seq = counter.fetch_add(1) + 1;
    try {
        event["seq"] = seq;
        out.write_locked(render_jsonl_line(event) + "\n");
    } catch (...) {
    }
}

void emit_line_at_seq(WorkerStdout& out, const std::atomic<std::uint64_t>& counter,
                      const std::function<nlohmann::json(std::uint64_t seq)>& line) {
    std::lock_guard lock(out.lock());
    try {
        out.write_locked(render_jsonl_line(line(counter.load())) + "\n");
    } catch (...) {
    }
}

void emit_seq_line(WorkerStdout& out, std::atomic<std::uint64_t>& counter, std::string head, std::string_view tail) {
    std::lock_guard lock(out.lock());
    const std::uint64_t seq = counter.fetch_add(1) + 1;
    try {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, seq).ptr;
        head.append(digits, end);
        head += tail;
        out.write_locked(head);
    } catch (...) {
    }
}

} // namespace dz::ui::worker
