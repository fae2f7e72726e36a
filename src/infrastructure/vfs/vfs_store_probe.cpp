/*
 * Collects what a prompt needs to know of a workspace, from manifests and rule text to shell and
 * file map, and caches the result per root for the life of the process. The cached path
 * fingerprints the watched paths by size and modification time and runs the full probe only when
 * that value has no match. A change elsewhere in the workspace therefore does not by itself renew
 * a cached snapshot. Rule text is cleaned, scanned, redacted, cut to its kept lines and fitted to
 * a token budget, in that order.
 */
#include "infrastructure/vfs/vfs_store_probe.hpp"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/ci_gate/daz_ci_gate.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/vision_and_dom/trojan_unicode.hpp"

namespace dz::infrastructure {

namespace fs = std::filesystem;
using domain::types::WorkspaceProbeSnapshot;

namespace {

// Links followed.
bool regular_file_exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_folder_path(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The lines of a rule file the prompt may carry: trimmed, without blanks and comment
// openers, at most 18.
std::vector<std::string> kept_rule_lines(std::string_view text) {
    std::vector<std::string> kept;
    std::size_t start = 0;
    // The limit counts kept lines, so blanks do not use it up: "a\r\n\n<!-- x -->\nb" gives "a"
    // and "b". Of a comment over several lines only the opening line is dropped.
    while (start <= text.size() && kept.size() < kProbeRuleLinesPerFile) {
        const auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = plumbing::utf8::trim(line);
        if (!line.empty() && !line.starts_with("<!--")) kept.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return kept;
}

struct ProbeCacheEntry {
    std::uint64_t fingerprint = 0;
    WorkspaceProbeSnapshot snapshot;
};

struct WorkspaceProbeCache {
    std::mutex mutex;
    std::map<std::string, ProbeCacheEntry> entries;
};

// One cache serves every probe object, whatever environment and resolver it was given; a direct
// call of probe_workspace goes round it. The mutex must be held for any use of the entries.
WorkspaceProbeCache& probe_cache() {
    static WorkspaceProbeCache cache;
    return cache;
}

} // namespace

WorkspacePromptProbe::WorkspacePromptProbe()
    : WorkspacePromptProbe(plumbing::env::process(), [] { return DazCiGateRunner{}.resolve_daz_methodology_dir(); }) {}

// Either callable may be empty: the probe then takes the default shell, or leaves the methodology
// folder at its initial value.
WorkspacePromptProbe::WorkspacePromptProbe(plumbing::env::Reader environment, MethodologyResolver methodology)
    : environment_(std::move(environment)), methodology_(std::move(methodology)) {}

WorkspaceProbeSnapshot WorkspacePromptProbe::probe_workspace(const fs::path& root) const {
    WorkspaceProbeSnapshot snapshot;
    for (const auto candidate : kProbeManifestCandidates) {
        if (regular_file_exists(root / candidate)) snapshot.manifests.emplace_back(candidate);
    }

    std::vector<std::string> sections;
    for (const auto name : kProbeRuleFiles) {
        const auto path = root / name;
        struct stat st {};
        // A rule file reached through a link could be any file of the machine.
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        auto text = search_tools::read_text_file_bounded(path, kProbeRuleFileLimitBytes);
        if (!text) continue;
        const auto cleaned = plumbing::vision_and_dom::sanitize_trojan_unicode(*text);
        // The whole cleaned text is scanned, not just the lines kept later, so a hit far down the
        // file still keeps all of it out of the rules.
        const auto threats = plumbing::SafetyPolicy::scan_for_threats(cleaned, "context");
        if (!threats.empty()) {
            std::string warning = std::string(name) + " (quarantined: ";
            for (std::size_t i = 0; i < threats.size(); ++i) warning += (i ? ", " : "") + threats[i];
            snapshot.warnings.push_back(warning + ")");
            continue;
        }
        // Redaction comes before the split into lines, so a secret that spans lines is still in
        // one piece when it is looked for.
        const auto lines = kept_rule_lines(plumbing::DeterministicSecretRedactor::redact(cleaned));
        if (lines.empty()) continue;
        std::string section = "[" + std::string(name) + "]\n";
        for (std::size_t i = 0; i < lines.size(); ++i) section += (i ? "\n" : "") + lines[i];
        snapshot.rule_files.emplace_back(name);
        sections.push_back(std::move(section));
    }
    if (!sections.empty()) {
        std::string joined;
        for (std::size_t i = 0; i < sections.size(); ++i) joined += (i ? "\n" : "") + sections[i];
        // All sections share one budget, so rule_files may name a file whose section is cut here.
        snapshot.rules_text = plumbing::text_tokens::truncate_text_to_token_budget(joined, kProbeRulesTokenBudget);
    }

    snapshot.ruzedozev_opt_in = is_folder_path(root / kProbeOptInFolder);
    for (const auto name : kProbeOptInFiles) {
        const auto path = root / name;
        if (!regular_file_exists(path)) continue;
        // Larger than the limit counts as unreadable, so it is warned about like bad JSON.
        auto text = search_tools::read_text_file_bounded(path, kProbeOptInFileLimitBytes);
        // The parsed value is dropped: that the file parses is enough to opt in, and a malformed
        // one does not clear a flag set by another source.
        if (text && plumbing::json::parse_value(*text)) {
            snapshot.ruzedozev_opt_in = true;
        } else {
            snapshot.warnings.push_back(std::string(name) + " (malformed JSON; Ruzedozev opt-in ignored)");
        }
    }

    const auto shell = environment_ ? environment_("SHELL") : std::nullopt;
    // An unset, blank or non-UTF-8 value falls back to the default; an accepted one is kept
    // untrimmed.
    if (shell && plumbing::utf8::is_valid(*shell) && !plumbing::utf8::trim(*shell).empty()) {
        snapshot.shell = *shell;
    } else {
        snapshot.shell = std::string(kProbeDefaultShell);
    }

    auto map = search_tools::collect_workspace_file_map(root, kProbeFileMapDepth, kProbeFileMapLimit);
    snapshot.files = std::move(map.files);
    snapshot.files_omitted = map.left_out;
    snapshot.os = std::string(kProbeOs);
    if (methodology_) snapshot.methodology_dir = methodology_();
    return snapshot;
}

std::uint64_t WorkspacePromptProbe::watched_paths_fingerprint(const fs::path& root) {
    std::uint64_t value = kProbeFingerprintBasis;
    for (const auto name : kProbeWatchedPaths) {
        // Multiplying before the stat, for missing paths too, makes the result depend on each
        // path's place in the list.
        value *= kProbeFingerprintPrime;
        struct stat st {};
        if (::stat((root / name).c_str(), &st) != 0) continue;
        // The added 1 tells an empty file from a missing one: with size 0 and time 0 the file
        // still changes the value by 1, a missing one by nothing.
        value ^= static_cast<std::uint64_t>(st.st_size) + 1;
        if (st.st_mtim.tv_sec >= 0) {
            value ^= static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
                     static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
        }
    }
    return value;
}

WorkspaceProbeSnapshot WorkspacePromptProbe::probe_cached(const fs::path& root) const {
    // Taken before the probe: if a watched file changes while the probe runs, the entry carries
    // the older value and the next call probes again.
    const std::uint64_t fingerprint = watched_paths_fingerprint(root);
    const auto key = plumbing::utf8::decode_lossy(root.native());
    auto& cache = probe_cache();
    {
        std::lock_guard lock(cache.mutex);
        const auto found = cache.entries.find(key);
        // The snapshot is copied while the lock is held, since another caller may replace or clear
        // the entry right after.
        if (found != cache.entries.end() && found->second.fingerprint == fingerprint) return found->second.snapshot;
    }
    // Probed without the lock: two callers missing on one root both probe, the later insert wins.
    auto snapshot = probe_workspace(root);
    std::lock_guard lock(cache.mutex);
    // A full cache is emptied whole, which costs the other roots one new probe each.
    if (cache.entries.size() >= kProbeCacheMaxEntries) cache.entries.clear();
    cache.entries.insert_or_assign(key, ProbeCacheEntry{fingerprint, snapshot});
    return snapshot;
}

} // namespace dz::infrastructure
