/*
 * Serves the workspace's file listing, file reads, change list, diffs and branch as JSON, and runs
 * the user's git commands. The public methods take the root from the engine and pass it to
 * internal functions that work on plain paths. Changes can come from three sources: git, the edits
 * staged in the session's virtual file system, and the engine's latest receipt. The list and the
 * diff consult them in different orders, so a change to one does not carry over to the other.
 * Lists and diffs are paged by an offset in the request.
 */
#include "ui/worker/file_methods.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/engine_locks.hpp"
#include "infrastructure/git_guard/git_setup_guard.hpp"
#include "infrastructure/store/workspace_git_refs.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/unicode_case.hpp"
#include "plumbing/unified_diff.hpp"
#include "plumbing/utf8.hpp"
#include "ui/git_rpc/git_inspect.hpp"
#include "ui/git_rpc/git_ops.hpp"
#include "ui/checked_reads/checked_file_read.hpp"
#include "ui/checked_reads/file_reads.hpp"
#include "ui/checked_reads/read_params.hpp"
#include "ui/checked_reads/run_lookup.hpp"

namespace dz::ui::worker {

namespace {

namespace fs = std::filesystem;
namespace pj = plumbing::json;
using nlohmann::json;

// Compared with the whole entry name at every level, for files and folders alike: "target" is left
// out, "targets" is kept.
constexpr std::string_view kSkippedNames[] = {".DS_Store", "node_modules", ".git", "target", ".build"};

// The policy check returns a value when it objects, so a value here means refused.
bool credential_refused(const fs::path& path) {
    return plumbing::SafetyPolicy::check_credential_path_with_target(path, std::nullopt, true).has_value();
}

// Resolving needs the path to exist, so a missing folder gives nothing here instead of throwing.
std::optional<fs::path> canonical_or_none(const fs::path& path) {
    std::error_code error;
    auto resolved = fs::canonical(path, error);
    if (error) return std::nullopt;
    return resolved;
}

// Compares whole path components, not characters: "/w/app" contains "/w/app/src" but not
// "/w/application". Both paths must already be canonical, or links and ".." would make the answer
// meaningless.
bool lies_within(const fs::path& inner, const fs::path& outer) {
    auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

// "/src/" becomes "src". Dropping the leading slash matters because joining an absolute path onto
// the root would replace the root.
std::string_view trim_slashes(std::string_view text) {
    while (!text.empty() && text.front() == '/') text.remove_prefix(1);
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

// Both flags stay false when the entry's status can't be read, so such an entry is listed as a
// file.
struct ListedEntry {
    std::string name;
    bool directory = false;
    bool symlink = false;
};

// Lists one folder, without descending into its subfolders. The entries are collected and sorted,
// then filtered, then cut to a page, so that the offset counts matching entries and not raw ones.
json files_list(const fs::path& root, const json& params) {
    const std::string* given_path = pj::string_of(pj::member(params, "path"));
    std::string rel = given_path != nullptr && *given_path != "." ? std::string(trim_slashes(*given_path)) : "";
    const std::string* given_query = pj::string_of(pj::member(params, "query"));
    const std::string query =
        given_query != nullptr ? plumbing::unicode_case::to_lower(plumbing::utf8::trim(*given_query)) : "";
    const std::uint64_t offset = checked_reads::read_offset(params);
    // A path with ".." in it is not resolved; the root is listed in its place.
    const bool at_root = rel.empty() || rel.find("..") != std::string::npos;
    if (at_root) rel.clear();

    const json refused = json{{"entries", json::array()}, {"total", 0}, {"offset", offset}, {"more", false}};
    const auto canonical_root = canonical_or_none(root);
    const auto folder = canonical_or_none(at_root ? root : root / rel);
    // A missing folder, one that resolves outside the root and one the credential policy refuses
    // all get the same empty answer, so the caller can't tell which it was.
    if (!canonical_root || !folder || !lies_within(*folder, *canonical_root) || credential_refused(*folder)) {
        return refused;
    }

    std::vector<ListedEntry> listed;
    std::error_code error;
    // Errors end the loop instead of throwing; the entries read until then are still listed.
    for (fs::directory_iterator it(*folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code status_error;
        // The status of the entry itself, not of a link's target, is what lets links be recognised
        // and skipped below.
        const auto status = it->symlink_status(status_error);
        ListedEntry entry{plumbing::utf8::decode_lossy(it->path().filename().native())};
        if (!status_error) {
            entry.directory = fs::is_directory(status);
            entry.symlink = fs::is_symlink(status);
        }
        listed.push_back(std::move(entry));
    }
    // Directory iteration has no defined order, so paging needs a fixed one. Folders come first,
    // then names by byte value, which puts "B" before "a".
    std::ranges::stable_sort(listed, [](const ListedEntry& a, const ListedEntry& b) {
        if (a.directory != b.directory) return a.directory;
        return a.name < b.name;
    });

    json matched = json::array();
    for (const auto& entry : listed) {
        if (std::ranges::find(kSkippedNames, entry.name) != std::end(kSkippedNames)) continue;
        if (entry.symlink) continue;
        if (credential_refused(*folder / entry.name)) continue;
        const std::string path = rel.empty() ? entry.name : rel + "/" + entry.name;
        // The query is matched against the lowercased name and the path from the root. In folder
        // "src", "src/ma" finds "main.cpp" by its path although the name alone doesn't contain it.
        if (!query.empty() && plumbing::unicode_case::to_lower(entry.name).find(query) == std::string::npos &&
            plumbing::unicode_case::to_lower(path).find(query) == std::string::npos) {
            continue;
        }
        // Links were skipped above, so "symlink" is a constant here.
        matched.push_back(json{{"path", path},
                               {"name", entry.name},
                               {"directory", entry.directory},
                               {"symlink", false},
                               {"type", entry.directory ? "directory" : "file"}});
    }
    json page = json::array();
    // The offset is clamped before it is narrowed. With 7 matches, offset 9 starts at 7 and gives
    // an empty page, with "nextOffset" 9 and "more" false.
    for (std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(offset, matched.size()));
         k < matched.size() && page.size() < kFilesListPage; ++k) {
        page.push_back(matched[k]);
    }
    const std::uint64_t next = offset + page.size();
    return json{{"entries", std::move(page)},
                {"matched", matched.size()},
                {"more", next < matched.size()},
                {"nextOffset", next},
                {"scanLimited", false}};
}

// For changes that don't come from git's status: "unstaged" is simply the opposite of "staged", so
// an entry built here is never both.
json change_entry(const std::string& path, std::string status, bool staged, bool untracked) {
    return json{{"path", path},
                {"name", plumbing::utf8::decode_lossy(plumbing::git_path_name(path))},
                {"status", std::move(status)},
                {"staged", staged},
                {"unstaged", !staged},
                {"untracked", untracked}};
}

// Merges git's entries with the session's staged edits, and turns to the latest receipt only when
// neither has anything to offer. The defaults set first are what a folder without git answers.
json changes_list(const fs::path& root, core::AgentEngine& engine) {
    json answer = json{{"isGitRepo", false}, {"branch", "unversioned"}, {"hasRemote", false},
                       {"ahead", 0},         {"behind", 0},             {"limited", false},
                       {"merging", false}};
    json entries = json::array();
    std::vector<std::string> seen;
    const auto status = git_rpc::inspect_git_status_consolidated(root);
    // Git refused for review is still a repository: its branch is read from HEAD (no git
    // runs), and the reason travels with the entries, with the files that changed, so that
    // the hold can be shown and reviewed.
    if (auto refusal = infrastructure::git_setup_guard::git_refusal(root)) {
        answer["gitError"] = std::move(*refusal);
        answer["gitErrorCode"] = infrastructure::git_setup_guard::kGitSetupChangedCode;
        answer["setupChanges"] = git_rpc::held_setup_changes_json(root);
        if (const auto git_folder = infrastructure::discovered_git_folder(root)) {
            answer["isGitRepo"] = true;
            answer["branch"] = git_rpc::held_repository_branch(*git_folder);
        }
    }
    // Comes after the refusal branch, so if a status is present its branch and repository flag
    // replace the ones set there.
    if (status) {
        answer["isGitRepo"] = true;
        answer["branch"] = status->branch;
        answer["hasRemote"] = status->has_remote;
        answer["ahead"] = status->ahead;
        answer["behind"] = status->behind;
        answer["limited"] = status->limited;
        answer["merging"] = status->merging;
        for (const auto& entry : status->entries) {
            // An entry without a string path is still listed; it just can't take part in the
            // duplicate check.
            if (const std::string* path = pj::string_of(pj::member(entry, "path"))) seen.push_back(*path);
            entries.push_back(entry);
        }
    }
    const auto staged = core::EngineLocks::with_vfs(
        engine, [](core::ISessionVfs& vfs) { return vfs.export_staged(); });
    for (const auto& entry : staged) {
        // The first entry for a path wins, so a file that git already reports keeps git's status
        // and isn't listed again as staged.
        if (std::ranges::find(seen, entry.path) != seen.end()) continue;
        seen.push_back(entry.path);
        entries.push_back(change_entry(entry.path, entry.isDeleted ? "deleted" : "modified", true, false));
    }
    // An empty list from a successful git status means no changes and is left empty; the receipt
    // stands in only when there is no status at all.
    if (!status && entries.empty()) {
        if (const auto receipt = engine.latest_receipt()) {
            for (const auto& change : receipt->fileChanges) {
                json entry = change_entry(change.path, change.kind, false,
                                          change.kind == "added" || change.kind == "created");
                entry["addedLines"] = change.linesAdded;
                entry["removedLines"] = change.linesRemoved;
                entries.push_back(std::move(entry));
            }
        }
    }
    answer["entries"] = std::move(entries);
    return answer;
}

// The part of a whole-turn diff that belongs to one file.
std::string diff_section(std::string_view diff, const std::string& path) {
    // Copies from the line equal to this header up to the next line that starts with "--- a/". A
    // path without such a header gives an empty section.
    const std::string header = "--- a/" + path;
    std::string section;
    bool in_file = false;
    bool any = false;
    for (const std::string_view line : plumbing::split_git_lines(diff)) {
        if (line.starts_with("--- a/")) in_file = line == header;
        if (!in_file) continue;
        if (any) section += '\n';
        section += line;
        any = true;
    }
    return section;
}

// Tries the session's staged edit first, then git's diff, then the latest receipt. A staged edit
// is used whatever the "staged" flag says; the flag matters for git's diff and for the receipt
// fallback.
json changes_read(const fs::path& root, const json& params, core::AgentEngine& engine) {
    const std::string* given = pj::string_of(pj::member(params, "path"));
    const std::string path = given != nullptr ? *given : std::string();
    const json* staged_flag = pj::member(params, "staged");
    // Only a boolean true counts; the string "true" reads as false.
    const bool staged = staged_flag != nullptr && staged_flag->is_boolean() && staged_flag->get<bool>();
    const auto exported = core::EngineLocks::with_vfs(
        engine, [](core::ISessionVfs& vfs) { return vfs.export_staged(); });
    std::string text;
    const auto edit = std::ranges::find_if(exported, [&](const auto& entry) { return entry.path == path; });
    if (edit != exported.end()) {
        // The old side is the file in the workspace. When it can't be read, as for a new file, it
        // is taken as empty and the whole content shows as added; a deletion has an empty new
        // side.
        const std::string old_side = checked_reads::read_checked_text(root, path, kStagedOldSideMaxBytes).value_or("");
        const std::string new_side = edit->isDeleted ? std::string() : edit->content;
        text = plumbing::render_unified_diff_with_stats(path, old_side, new_side).diff;
    } else if (git_rpc::is_git_repository(root) && git_rpc::is_safe_rel_path(path)) {
        text = git_rpc::read_git_diff_for_path(root, path, staged);
    }
    // A receipt describes a turn's changes, not git's index, so it is not used for a staged
    // request. An empty path gets the diff of the whole turn.
    if (text.empty() && !staged) {
        const auto receipt = engine.latest_receipt();
        if (receipt && receipt->snapshotBefore && receipt->snapshotAfter) {
            if (auto diff = engine.cas_diff_between(*receipt->snapshotBefore, *receipt->snapshotAfter)) {
                text = path.empty() ? diff->unified_diff : diff_section(diff->unified_diff, path);
            }
        }
    }
    return checked_reads::paginate_text_response(text, "diff", checked_reads::read_offset(params),
                                                 checked_reads::read_page_limit(params));
}

} // namespace

// Reads HEAD without running git. "ref: refs/heads/dev" gives "branch:dev". Other text is reported
// as detached, cut to at most 12 bytes on a character boundary, except that text of 6 bytes or
// fewer gives "branch:main".
json workspace_branch_answer(const fs::path& root) {
    const auto head = git_rpc::read_git_meta_file(root, "HEAD");
    if (!head) return json{{"branch", "unversioned"}};
    const std::string_view text = plumbing::utf8::trim(*head);
    constexpr std::string_view kRef = "ref: refs/heads/";
    if (text.starts_with(kRef)) return json{{"branch", "branch:" + std::string(text.substr(kRef.size()))}};
    if (text.size() <= 6) return json{{"branch", "branch:main"}};
    if (text.size() <= 12) return json{{"branch", "detached:" + std::string(text)}};
    return json{{"branch", "detached:" + std::string(text.substr(0, plumbing::utf8::floor_char_boundary(text, 12)))}};
}

namespace {

// A request's parameters as the methods read them: an object, an empty one for anything else.
template <typename Work>
json with_object_params(const json& params, Work&& work) {
    if (params.is_object()) return work(params);
    return work(json::object());
}

} // namespace

json files_list_method(const json& params, core::AgentEngine& engine) {
    return with_object_params(params, [&](const json& p) { return files_list(engine.workspace_root(), p); });
}

// `lanes` is handed on as it comes; the checked reader does the reading and the paging.
json files_read_method(const json& params, core::AgentEngine& engine,
                       core::capability_adapter::CapabilityIsolationAdapter* lanes) {
    const std::string root_text = plumbing::utf8::decode_lossy(engine.workspace_root());
    const checked_reads::FileReadServices services{engine.workspace_root(), root_text, lanes, nullptr};
    return checked_reads::read_text_file_page({params}, services, checked_reads::kArtifactReadRules).to_json();
}

json changes_list_method(const json&, core::AgentEngine& engine) {
    return changes_list(engine.workspace_root(), engine);
}

json changes_read_method(const json& params, core::AgentEngine& engine) {
    return with_object_params(params, [&](const json& p) { return changes_read(engine.workspace_root(), p, engine); });
}

json workspace_branch_method(const json&, core::AgentEngine& engine) {
    return workspace_branch_answer(engine.workspace_root());
}

// The command must run before the guard is told, since the note is about what the command left
// behind. The answer isn't inspected, so the note is made for a command that reports an error too.
json run_user_git_method(git_rpc::GitMethod method, const json& params, core::AgentEngine& engine) {
    const fs::path root = engine.workspace_root();
    json answer = with_object_params(params, [&](const json& p) { return method(root, p); });
    // What the user's own git command wrote (an identity, an upstream, a remote) is the user's
    // setup; nothing is trusted while a change is held.
    infrastructure::git_setup_guard::note_user_git_action(root);
    return answer;
}

// Same read as the free function, with this object's lanes lent for the call; ownership stays with
// the object.
json WorkspaceFilesRpc::files_read(const json& params, core::AgentEngine& engine) const {
    return files_read_method(params, engine, lanes_.get());
}

} // namespace dz::ui::worker
