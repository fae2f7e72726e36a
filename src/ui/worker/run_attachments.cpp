/*
 * Turns a list of attached paths into text appended to an instruction. Each entry is reduced to a
 * path, checked and read whole, then cut to what the per-file limit and the shared budget still
 * allow. A refused file costs no budget and does not stop the loop.
 */
#include "ui/worker/run_attachments.hpp"

#include <filesystem>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "plumbing/safety_policy.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui::worker {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string* path_of(const json& entry) {
    if (entry.is_string()) return &entry.get_ref<const std::string&>();
    if (entry.is_object()) {
        auto it = entry.find("path");
        if (it != entry.end() && it->is_string()) return &it->get_ref<const std::string&>();
    }
    return nullptr;
}

// The file's text, or the reason it is not included.
struct Read {
    std::optional<std::string> text;
    std::string reason;
};

Read read_text_file(const std::string& given) {
    const fs::path path(given);
    // When the target cannot be resolved, only the path as given is judged.
    std::error_code error;
    const fs::path target = fs::weakly_canonical(path, error);
    if (plumbing::SafetyPolicy::check_credential_path_with_target(
            path, error ? std::nullopt : std::optional<fs::path>(target), true)) {
        return {std::nullopt, "a credential store or secret file"};
    }
    if (!fs::is_regular_file(path, error)) return {std::nullopt, "not a regular file"};
    const auto size = fs::file_size(path, error);
    if (error) return {std::nullopt, "unreadable"};
    if (size > kMaxAttachmentFileBytes) return {std::nullopt, "larger than 20 MiB"};
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    // A failed open also ends here, as does a file that shrank since its size was taken.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return {std::nullopt, "unreadable"};
    // NUL is valid UTF-8, so it needs its own test.
    if (!plumbing::utf8::is_valid(bytes) || bytes.find('\0') != std::string::npos) {
        return {std::nullopt, "not UTF-8 text"};
    }
    return {std::move(bytes), {}};
}

} // namespace

AttachedFiles read_attachments(const json& attachments) {
    AttachedFiles files;
    if (!attachments.is_array()) return files;
    std::size_t budget = kMaxAttachmentsTextBytes;
    for (const auto& entry : attachments) {
        const std::string* given = path_of(entry);
        if (given == nullptr || given->empty()) continue;
        // Recorded before the read, so refused files are listed too.
        files.paths.push_back(*given);
        Read read = read_text_file(*given);
        if (!read.text) {
            files.instruction_suffix += "\n\nAttached file: " + *given + " (not included: " + read.reason + ")";
            continue;
        }
        // Eight files cut at exactly 64 KiB use up the 512 KiB; a ninth with text then gets limit
        // 0 and shows only "[truncated]" in its fence.
        const std::size_t limit = std::min(kMaxAttachmentTextBytes, budget);
        std::string text(plumbing::utf8::truncate_to_bytes(*read.text, limit));
        budget -= text.size();
        // Compared before the newline is added: a text cut by one byte would otherwise regain its
        // old length and pass as whole.
        const bool truncated = text.size() < read.text->size();
        if (!text.empty() && text.back() != '\n') text += '\n';
        files.instruction_suffix += "\n\nAttached file: " + *given + "\n```\n" + text + (truncated ? "[truncated]\n" : "") + "```";
    }
    return files;
}

} // namespace dz::ui::worker
