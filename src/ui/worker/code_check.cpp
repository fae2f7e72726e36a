#include "ui/worker/code_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "plumbing/epoch_clock.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/utf8.hpp"
#include "ui/checked_reads/rpc_read_path.hpp"
#include "ui/worker/worker_frames.hpp"

namespace dz::ui::worker {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace pj = plumbing::json;

constexpr std::array<std::string_view, 7> kCodeSuffixes = {".rs", ".swift", ".ts", ".js",
                                                           ".py", ".go",    ".md"};

// The text of a file, or why it could not be used.
struct Examined {
    std::string text;
    std::optional<std::string> skipped;
};

Examined skipped(std::string reason) { return Examined{{}, std::move(reason)}; }

Examined examine(const fs::path& root, const std::string& path) {
    const auto checked = checked_reads::validate_rpc_read_path(root, path);
    if (!checked) {
        std::error_code error;
        const bool lexically_safe = path.find("..") == std::string::npos && !path.starts_with('/');
        if (lexically_safe && !fs::exists(fs::symlink_status(root / path, error)))
            return skipped("file not found");
        return skipped("path refused");
    }
    auto fd = checked_reads::open_rpc_read_path(*checked);
    if (!fd) return skipped("file could not be read");
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return skipped("file could not be read");
    if (static_cast<std::uint64_t>(info.st_size) > kMaxCheckedFileBytes)
        return skipped("file exceeds 2 MiB");
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd->get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return skipped("file could not be read");
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxCheckedFileBytes) return skipped("file exceeds 2 MiB");
    }
    if (!plumbing::utf8::is_valid(text)) return skipped("file is not UTF-8 text");
    return Examined{std::move(text), std::nullopt};
}

std::vector<std::string> normalized_paths(const std::vector<std::string>& paths) {
    if (paths.empty()) return {std::string(kDefaultCheckedPath)};
    std::vector<std::string> normalized;
    for (std::size_t i = 0; i < paths.size() && i < kMaxCheckedPaths; ++i) {
        std::string path(plumbing::utf8::trim(paths[i]));
        if (path.empty() || path.starts_with('/') || path.find("..") != std::string::npos) {
            path = kDefaultCheckedPath;
        }
        normalized.push_back(std::move(path));
    }
    return normalized;
}

bool is_code_file(std::string_view path) {
    return std::ranges::any_of(kCodeSuffixes,
                               [&](std::string_view suffix) { return path.ends_with(suffix); });
}

std::uint64_t count_lines(std::string_view text) {
    auto lines = static_cast<std::uint64_t>(std::ranges::count(text, '\n'));
    if (!text.empty() && text.back() != '\n') ++lines;
    return lines;
}

struct ImportCounts {
    std::uint64_t relative = 0;
    std::uint64_t external = 0;
};

void count_imports(std::string_view text, ImportCounts& counts) {
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        const bool crate = line.find("use crate::") != std::string_view::npos;
        if (crate || line.find("from './") != std::string_view::npos ||
            line.find("from '../") != std::string_view::npos) {
            ++counts.relative;
        }
        const std::string_view lead = plumbing::utf8::trim_start(line);
        if ((lead.starts_with("use ") && !crate) || lead.starts_with("import ")) ++counts.external;
        if (end == text.size()) break;
        start = end + 1;
    }
}

json finding(std::string_view rule, std::size_t ordinal, const std::string& path,
             std::string message, std::string_view remediation, std::uint64_t line) {
    return json{{"id", std::string(rule) + "-" + std::to_string(ordinal)},
                {"rule", rule},
                {"severity", "warning"},
                {"path", path},
                {"message", std::move(message)},
                {"remediation", remediation},
                {"line", line},
                {"column", 1}};
}

} // namespace

json build_dazazod_check_multi_response(const fs::path& workspace_root,
                                        const std::vector<std::string>& paths) {
    const double generated_at = static_cast<double>(plumbing::now_epoch_ms());
    const std::vector<std::string> checked = normalized_paths(paths);
    std::string digests;
    json files = json::array();
    json findings = json::array();
    json limitations = json::array();
    std::uint64_t skipped_count = 0;
    ImportCounts imports;
    for (std::size_t k = 1; k <= checked.size(); ++k) {
        const std::string& path = checked[k - 1];
        const Examined examined = examine(workspace_root, path);
        if (examined.skipped) {
            ++skipped_count;
            if (limitations.size() < kMaxLimitationLines)
                limitations.push_back(path + ": " + *examined.skipped);
        }
        const std::string& text = examined.text;
        const std::string hash = checked_reads::sha256_bytes_hex(text);
        digests += hash;
        files.push_back(json{{"path", path}, {"hash", hash}});

        const bool code = is_code_file(path);
        const std::string_view window(
            text.data(),
            plumbing::utf8::floor_char_boundary(text, std::min(text.size(), kLayerTagWindowBytes)));
        const bool tagged = window.find("[LAYER:") != std::string_view::npos;
        const std::uint64_t lines = count_lines(text);
        if (!text.empty() && code && !tagged) {
            findings.push_back(
                finding("TRE-208", k, path,
                        "Missing explicit [LAYER: <ZONE>] header tag in the file header.",
                        "Add // [LAYER: <ZONE>] on line 1 matching the file's directory zone.", 1));
        }
        if (code && !path.ends_with(".md") && lines >= kModuleLineCap) {
            findings.push_back(finding(
                "TRE-203", k, path,
                "File has " + std::to_string(lines) +
                    " lines, exceeding the 800-line Tier 1 Optimal cap.",
                "Decompose module into smaller focused files under 800 lines.", kModuleLineCap));
        }
        count_imports(text, imports);
    }

    std::string outcome = "no-findings";
    std::string summary = "100% Ruzedozev virelancy verified across all checked layers.";
    std::string next_action = "Proceed with operational workflow.";
    if (!findings.empty()) {
        outcome = "findings";
        summary = "Ruzedozev structural check reported findings.";
        next_action = "Review and remediate reported structural findings.";
    } else if (skipped_count > 0) {
        outcome = "incomplete";
        summary = "Ruzedozev structural check could not read every requested file.";
        next_action = "Make the skipped files readable, then run the check again.";
    }
    return json{{"version", 1},
                {"id", "dazazod-" + checked_reads::sha256_bytes_hex(digests).substr(0, 12)},
                {"generatedAt", generated_at},
                {"requestedPaths", checked},
                {"outcome", outcome},
                {"summary", summary},
                {"scope", "workspace"},
                {"nextAction", next_action},
                {"files", std::move(files)},
                {"findings", std::move(findings)},
                {"coverage", json{{"relativeImports", imports.relative},
                                  {"externalImports", imports.external},
                                  {"skipped", skipped_count},
                                  {"omittedFindings", 0},
                                  {"limitations", std::move(limitations)}}}};
}

std::vector<std::string> requested_check_paths(const json& params) {
    std::vector<std::string> paths;
    if (!params.is_object() || params.empty()) return paths;
    if (const json* listed = pj::member(params, "paths"); listed != nullptr && listed->is_array()) {
        for (const auto& item : *listed) {
            if (item.is_string()) paths.push_back(item.get<std::string>());
        }
        if (!paths.empty()) return paths;
    }
    if (const json* file = pj::member(params, "file")) {
        if (file->is_string()) paths.push_back(file->get<std::string>());
        return paths;
    }
    if (const std::string* path = pj::string_of(pj::member(params, "path"))) paths.push_back(*path);
    return paths;
}

} // namespace dz::ui::worker
