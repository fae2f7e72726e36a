// The four tools that change the content of one file: write_file, replace_file_content,
// multi_replace_file_content and edit_file_anchored.
//
// Each reads its arguments in table order (a missing required key fails before anything
// else), confines the path, does every check, records the file in the journal right before
// the write, writes atomically and reports the change summary. A write that fails after the
// record leaves the record in place; the file itself is unchanged. The file's folder is
// opened once under confinement; the read and the write both go through it.

#include <cmath>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/file_tools/fs_tools_internal.hpp"
#include "infrastructure/git_guard/git_pointer_files.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/fnv.hpp"
#include "plumbing/fuzzy_patch.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::fs_tools::detail {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

void record_before_write(const ToolCall& call, std::string_view tool, const fs::path& path) {
    // The id is not kept: a failed write leaves its record, and undoing it restores the
    // unchanged file to the same bytes.
    call.journal.lock()->record(tool, path, std::nullopt, call.root);
}

Result<std::string> read_old_text(const ConfinedFile& file) {
    return file.read_text(search_tools::kFileToolReadLimit);
}

} // namespace

std::vector<std::string_view> anchored_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string_view piece = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        lines.push_back(piece);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

// The anchor of a line: 32-bit FNV-1a of the line trimmed of white space, as 8 lower-case
// hexadecimal digits.
std::string line_anchor(std::string_view line) { return plumbing::fnv1a_32_hex(plumbing::utf8::trim(line)); }

FileToolOutcome write_file(const ToolCall& call) {
    const std::string_view raw_path = DZ_TRY(required_text(call.arguments, "path"));
    const std::string_view content = text_argument(call.arguments, "content").value_or("");
    const fs::path path = DZ_TRY(confine(call, raw_path));
    DZ_TRY(refuse_non_regular_target(path));
    ConfinedFile file = DZ_TRY(ConfinedFile::open(call.root, path, false));

    // Whatever stands there and cannot be read as text (missing, too large, not UTF-8) is
    // simply replaced; the diff is then taken against the empty text.
    const std::string old_text = read_old_text(file).value_or("");
    DZ_TRY(git_pointer_files::refuse_pointer_outside(call.root, path, content));
    record_before_write(call, "write_file", path);
    if (!file.has_folder()) file = DZ_TRY(ConfinedFile::open(call.root, path, true));
    DZ_TRY(file.write_atomic(content));

    json result = change_result(path, summarize_change(call.root, path, old_text, content));
    result["bytesWritten"] = static_cast<std::uint64_t>(content.size());
    if (auto advisory = plumbing::SafetyPolicy::check_protected_instruction_write(path)) {
        result["governanceAdvisory"] = std::move(*advisory);
    }
    return result;
}

FileToolOutcome replace_file_content(const ToolCall& call) {
    const std::string_view raw_path = DZ_TRY(required_text(call.arguments, "path"));
    const std::string_view target = DZ_TRY(required_text(call.arguments, "target"));
    const std::string_view replacement = text_argument(call.arguments, "replacement").value_or("");
    const fs::path path = DZ_TRY(confine(call, raw_path));
    const ConfinedFile file = DZ_TRY(ConfinedFile::open(call.root, path, false));
    const std::string old_text = DZ_TRY(read_old_text(file));

    const auto corrected = DZ_TRY(plumbing::fuzzy_patch::maybe_correct_escape_drift(target, replacement, old_text));
    const auto healed = plumbing::fuzzy_patch::heal_fuzzy_patch(old_text, corrected.old_string);
    if (!healed) {
        return std::unexpected(Error::text(fmt::format(
            "Target content not found in '{}' (even with whitespace-tolerant fuzzy matching)", raw_path)));
    }

    const std::string new_text =
        plumbing::fuzzy_patch::replace_first_occurrence(old_text, healed->text, corrected.new_string);
    DZ_TRY(git_pointer_files::refuse_pointer_outside(call.root, path, new_text));
    record_before_write(call, "replace_file_content", path);
    DZ_TRY(file.write_atomic(new_text));

    json result = change_result(path, summarize_change(call.root, path, old_text, new_text));
    result["confidence"] = std::isfinite(healed->confidence) ? json(healed->confidence) : json(nullptr);
    result["autoHealed"] = healed->confidence < 1.0 || corrected.label.has_value();
    result["escapeDriftCorrected"] = corrected.label ? json(*corrected.label) : json(nullptr);
    return result;
}

FileToolOutcome multi_replace_file_content(const ToolCall& call) {
    const std::string_view raw_path = DZ_TRY(required_text(call.arguments, "path"));
    const json* chunks = array_argument(call.arguments, "chunks");
    if (chunks == nullptr) return std::unexpected(Error::text("Missing 'chunks' array"));
    if (chunks->empty()) return std::unexpected(Error::text("No replacement chunks provided"));
    const fs::path path = DZ_TRY(confine(call, raw_path));
    const ConfinedFile file = DZ_TRY(ConfinedFile::open(call.root, path, false));
    const std::string old_text = DZ_TRY(read_old_text(file));

    // Every chunk works on the result of the one before; nothing is written or recorded
    // unless all of them match.
    std::string working = old_text;
    for (std::size_t n = 0; n < chunks->size(); ++n) {
        const json& chunk = (*chunks)[n];
        if (!chunk.is_object()) return std::unexpected(Error::text(fmt::format("Chunk #{} is not an object", n)));
        // A key that is present wins over its alias even when its value is unusable.
        const std::string_view target_key = chunk.contains("target") ? "target" : "targetContent";
        const std::string_view replacement_key = chunk.contains("replacement") ? "replacement" : "replacementContent";
        const auto target = text_argument(chunk, target_key);
        if (!target) return std::unexpected(Error::text(fmt::format("Chunk #{} missing 'target'", n)));
        const std::string_view replacement = text_argument(chunk, replacement_key).value_or("");

        const auto healed = plumbing::fuzzy_patch::heal_fuzzy_patch(working, *target);
        if (!healed) {
            return std::unexpected(
                Error::text(fmt::format("Chunk #{} target content not found in '{}'", n, raw_path)));
        }
        working = plumbing::fuzzy_patch::replace_first_occurrence(working, healed->text, replacement);
    }

    DZ_TRY(git_pointer_files::refuse_pointer_outside(call.root, path, working));
    record_before_write(call, "multi_replace_file_content", path);
    DZ_TRY(file.write_atomic(working));

    json result = change_result(path, summarize_change(call.root, path, old_text, working));
    result["replacementsApplied"] = static_cast<std::uint64_t>(chunks->size());
    return result;
}

FileToolOutcome edit_file_anchored(const ToolCall& call) {
    const std::string_view raw_path = DZ_TRY(required_text(call.arguments, "path"));
    const std::uint64_t line = DZ_TRY(required_integer(call.arguments, "line"));
    const std::string_view expected_anchor = DZ_TRY(required_text(call.arguments, "expectedAnchor"));
    const std::string_view replacement = text_argument(call.arguments, "replacement").value_or("");
    const fs::path path = DZ_TRY(confine(call, raw_path));
    const ConfinedFile file = DZ_TRY(ConfinedFile::open(call.root, path, false));
    const std::string old_text = DZ_TRY(read_old_text(file));

    std::vector<std::string_view> lines = anchored_lines(old_text);
    if (line == 0 || line > lines.size()) {
        return std::unexpected(
            Error::text(fmt::format("Line {} out of bounds (file has {} lines)", line, lines.size())));
    }
    const std::string actual = line_anchor(lines[line - 1]);
    if (!plumbing::equals_ignore_ascii_case(plumbing::utf8::trim(expected_anchor), actual)) {
        return std::unexpected(Error::text(
            fmt::format("Anchor mismatch at line {}: expected '{}', got '{}'", line, expected_anchor, actual)));
    }

    // Every line break comes back as "\n": a "\r\n" file is rewritten with "\n" throughout.
    lines[line - 1] = replacement;
    std::string new_text;
    new_text.reserve(old_text.size() + replacement.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) new_text.push_back('\n');
        new_text.append(lines[i]);
    }
    if (!old_text.empty() && old_text.back() == '\n') new_text.push_back('\n');
    DZ_TRY(git_pointer_files::refuse_pointer_outside(call.root, path, new_text));
    record_before_write(call, "edit_file_anchored", path);
    DZ_TRY(file.write_atomic(new_text));

    json result = change_result(path, summarize_change(call.root, path, old_text, new_text));
    result["line"] = line;
    return result;
}

} // namespace dz::infrastructure::fs_tools::detail
