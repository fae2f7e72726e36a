// Bodies of the reading, listing and search tools. Their arguments are read by the
// dispatcher's rules (fs_tools.cpp); the walks and searches they stand on live in
// search_tools. None of them touches the journal or reports `success`.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "infrastructure/confined_fs/confined_file.hpp"
#include "infrastructure/file_tools/batch_replace.hpp"
#include "infrastructure/file_tools/fs_tools_internal.hpp"
#include "infrastructure/fs_support/path_bytes.hpp"
#include "infrastructure/search/search_tools.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/os_error.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/sha256.hpp"
#include "plumbing/text_tokens.hpp"
#include "plumbing/unicode_case.hpp"
#include "plumbing/utf8.hpp"

namespace dz::infrastructure::fs_tools::detail {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// file_info hashes and counts the lines of regular files up to this size.
constexpr std::uint64_t kFileInfoHashLimit = 10ull * 1024 * 1024;
// The recursive listing asks the file map for this many files.
constexpr std::size_t kRecursiveListingFiles = 200;
// The recursive listing clamps the asked depth to this range instead of refusing it: 0 becomes 1
// and 9 becomes 4.
constexpr std::uint64_t kListDirMinDepth = 1;
constexpr std::uint64_t kListDirMaxDepth = 4;

constexpr std::string_view kSearchCancelled = "Search cancelled by user";
constexpr std::string_view kToolCancelled = "Tool execution cancelled by user";

Error failure(std::string message) { return Error::text(std::move(message)); }

// ["a", "b"]: each name as a JSON string, separated by a comma and a space.
std::string quoted_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out.append(", ");
        plumbing::json::append_quoted(out, names[i]);
    }
    out.push_back(']');
    return out;
}

// Joins lines `first` to `last`, both 1-based and both included, with no newline after the last
// one: for a, b, c, the range 2 to 3 gives "b\nc". The caller must keep `first` at 1 or more and
// `last` within the vector, since nothing is checked here; `first` greater than `last` gives an
// empty string.
std::string joined_lines(const std::vector<std::string_view>& lines, std::size_t first, std::size_t last) {
    std::string out;
    for (std::size_t i = first; i <= last; ++i) {
        if (i > first) out.push_back('\n');
        out.append(lines[i - 1]);
    }
    return out;
}

// "\n" bytes, plus one when the last byte is not "\n"; 0 for no bytes.
std::uint64_t counted_lines(std::string_view bytes) {
    if (bytes.empty()) return 0;
    const auto breaks = static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
    // "a\nb\n" holds two breaks and counts 2; "a\nb" holds one break and also counts 2, because
    // the unfinished last line is a line too.
    return bytes.back() == '\n' ? breaks : breaks + 1;
}

// Lets a unique_ptr own the directory stream, so that the early return on cancellation closes it
// as well. unique_ptr does not call its deleter for null, so a failed opendir never reaches
// closedir.
struct FolderCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

} // namespace

// Answers with a range of lines cut from the file's text. The byte offset is applied before the
// text is split, so startLine, endLine and totalLines all count from the offset and not from the
// top of the file.
FileToolOutcome run_view_file(const ViewFileArguments& arguments, const ToolCall& call) {
    const fs::path path = DZ_TRY(confine(call, arguments.path));
    // Read through the file's folder opened beneath the root, so a folder on the way swapped
    // for a link after the check cannot show a file from outside.
    auto file = ConfinedFile::open(call.root, path, false);
    // A failed open is carried on as a failed read, so both end in the one branch below that adds
    // the nearby file names to the message.
    auto read = file ? file->read_text(search_tools::kFileToolReadLimit) : Result<std::string>(std::unexpected(file.error()));
    if (!read) {
        std::string message = std::move(read.error().message);
        const auto nearby = search_tools::suggest_nearby_files(path);
        if (!nearby.empty()) message += ". Nearby files: " + quoted_list(nearby);
        return std::unexpected(failure(std::move(message)));
    }

    // `text`, and the lines split from it, are views into the string held by `read`, which must
    // stay alive and unchanged until the content has been joined.
    std::string_view text = *read;
    // An offset at or past the end leaves empty text and is not an error. Offset 0 takes neither
    // branch, so the whole text, even an empty one, passes through unchanged.
    if (arguments.content_offset >= text.size() && arguments.content_offset != 0) {
        text = {};
    } else if (arguments.content_offset > 0) {
        text = plumbing::text_tokens::slice_at_char_boundaries(text, arguments.content_offset, text.size());
    }

    const std::vector<std::string_view> lines = anchored_lines(text);
    const std::uint64_t total = lines.size();
    // Line numbers are 1-based, so a start of 0 is read as 1. For 12 lines, an end of 50 or no end
    // at all becomes 12.
    const std::uint64_t start = std::max<std::uint64_t>(arguments.start_line, 1);
    const std::uint64_t end = std::min(arguments.end_line.value_or(total), total);

    json result = json::object();
    result["path"] = path_bytes::path_text(path);
    // A start past the end is not a failure: start 20 in a text of 12 lines gives empty content
    // with startLine 20 and endLine 12. The test also keeps joined_lines within its bounds.
    result["content"] = start <= end ? joined_lines(lines, start, end) : std::string();
    result["startLine"] = start;
    result["endLine"] = end;
    result["totalLines"] = total;
    return result;
}

// A path that cannot be examined is a normal answer with `exists` false, and that answer carries
// only `path` and `exists`.
FileToolOutcome run_file_info(const FileInfoArguments& arguments, const ToolCall& call) {
    const fs::path path = DZ_TRY(confine(call, arguments.path));
    json result = json::object();
    result["path"] = path_bytes::path_text(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        result["exists"] = false;
        return result;
    }
    // Looked at again: the file may have gone in between, which is a failure now.
    if (::stat(path.c_str(), &st) != 0) {
        return std::unexpected(failure(fmt::format("Stat failed: {}", plumbing::last_os_error_text())));
    }

    // Both stay null for a folder, for a file over the limit and for a failed read, which keeps
    // "not measured" apart from the 0 lines of an empty file.
    json lines = nullptr;
    json sha256 = nullptr;
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= kFileInfoHashLimit) {
        // One byte more than the limit is asked for, so a file that grew after its size was taken
        // shows itself: 10485760 bytes are hashed, 10485761 are not, and a cut-off beginning is
        // never hashed as if it were the whole.
        auto bytes = search_tools::read_file_at_most(path, kFileInfoHashLimit + 1);
        if (bytes && bytes->size() <= kFileInfoHashLimit) {
            sha256 = plumbing::sha256_hex(*bytes);
            lines = counted_lines(*bytes);
        }
    }
    result["exists"] = true;
    result["isDir"] = S_ISDIR(st.st_mode);
    result["sizeBytes"] = static_cast<std::uint64_t>(st.st_size);
    result["lines"] = std::move(lines);
    result["sha256"] = std::move(sha256);
    return result;
}

// Two answers share this tool: the recursive one gives `files` and `truncated` from the file map,
// the plain one gives `entries` with name, kind and size for a single level.
FileToolOutcome run_list_dir(const ListDirArguments& arguments, const ToolCall& call) {
    const fs::path folder = DZ_TRY(confine(call, arguments.path));
    json result = json::object();
    result["path"] = path_bytes::path_text(folder);

    if (arguments.recursive) {
        const std::uint64_t depth = std::clamp(arguments.max_depth, kListDirMinDepth, kListDirMaxDepth);
        auto map = search_tools::collect_workspace_file_map(folder, depth, kRecursiveListingFiles);
        result["recursive"] = true;
        result["files"] = std::move(map.files);
        result["truncated"] = map.left_out;
        return result;
    }

    std::unique_ptr<DIR, FolderCloser> dir(::opendir(folder.c_str()));
    if (!dir) {
        return std::unexpected(failure(fmt::format("Failed to list '{}': {}", path_bytes::path_text(folder),
                                                   plumbing::last_os_error_text())));
    }
    struct Listed {
        std::string name;
        bool is_dir = false;
        std::uint64_t size = 0;
    };
    std::vector<Listed> listed;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(entry->d_name);
        // Besides the two dot entries, names for which tool_temp_owner finds an owner are left out
        // of the listing.
        if (name == "." || name == ".." || tool_temp_owner(name)) continue;
        if (call.cancelled()) return std::unexpected(failure(std::string(kToolCancelled)));
        // Built from the raw name, not the decoded one, so an entry whose name is not valid UTF-8
        // can still be examined.
        const fs::path path = path_bytes::join_path(folder, name);
        struct stat st {};
        // lstat looks at the entry itself, so links are recognised and left out, not followed. An
        // entry that vanished since readdir returned it is skipped too and does not fail the
        // listing.
        if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
        if (plumbing::SafetyPolicy::check_credential_path_with_target(path, path, true)) continue;
        listed.push_back(Listed{plumbing::utf8::decode_lossy(name), S_ISDIR(st.st_mode),
                                static_cast<std::uint64_t>(st.st_size)});
    }
    // readdir promises no order. Names compare by bytes, so "Z" comes before "a"; names that
    // became equal through lossy decoding keep the order in which they were read.
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });

    json entries = json::array();
    for (Listed& entry : listed) {
        json object = json::object();
        object["name"] = std::move(entry.name);
        object["isDir"] = entry.is_dir;
        object["size"] = entry.size;
        entries.push_back(std::move(object));
    }
    result["entries"] = std::move(entries);
    return result;
}

FileToolOutcome run_find_files(const FindFilesArguments& arguments, const ToolCall& call) {
    const fs::path folder = DZ_TRY(confine(call, arguments.path));
    const std::string query = plumbing::unicode_case::to_lower(arguments.query);
    std::vector<std::string> files;
    search_tools::SearchCoverage coverage;
    search_tools::walk_find_files_cancellable(folder, folder, query, 0, arguments.max_depth, files, call.token,
                                              &coverage);
    // The walk's outcome is not returned here, so cancellation is looked for afterwards; whatever
    // was found until then is dropped, not shown as a full result.
    if (call.cancelled()) return std::unexpected(failure(std::string(kSearchCancelled)));
    std::sort(files.begin(), files.end());

    json result = json::object();
    // The lower-cased query is what comes back, not the text as the caller typed it.
    result["query"] = query;
    // The count must be taken before the next line moves the vector away.
    result["count"] = static_cast<std::uint64_t>(files.size());
    result["files"] = std::move(files);
    coverage.add_to(result);
    return result;
}

// The folder's label goes in as the first line, the walk adds the lines below it, and all are
// joined without a newline at the end.
FileToolOutcome run_directory_tree(const DirectoryTreeArguments& arguments, const ToolCall& call) {
    const fs::path folder = DZ_TRY(confine(call, arguments.path));
    std::vector<std::string> lines;
    const std::string& raw = folder.native();
    const std::size_t slash = raw.find_last_of('/');
    const std::string_view last =
        slash == std::string::npos ? std::string_view(raw) : std::string_view(raw).substr(slash + 1);
    // "/work/src" is labelled "src". "/work/src/" and "/" leave nothing after the last slash, so
    // the whole path is shown, as it is when the last part is "." or "..".
    lines.push_back(last.empty() || last == "." || last == ".." ? path_bytes::path_text(folder)
                                                                : plumbing::utf8::decode_lossy(last));
    search_tools::build_directory_tree_cancellable(folder, "", 0, arguments.max_depth, lines, call.token);
    if (call.cancelled()) return std::unexpected(failure(std::string(kSearchCancelled)));

    std::string tree;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) tree.push_back('\n');
        tree.append(lines[i]);
    }
    json result = json::object();
    result["tree"] = std::move(tree);
    return result;
}

FileToolOutcome run_search_symbols(const SearchSymbolsArguments& arguments, const ToolCall& call) {
    const fs::path path = DZ_TRY(confine(call, arguments.path));
    const std::string query = plumbing::unicode_case::to_lower(arguments.query);
    // Stays empty when no kind was given, which hands the search "no kind asked for" and not an
    // empty kind to match.
    std::optional<std::string> kind;
    if (arguments.kind) kind = plumbing::unicode_case::to_lower(*arguments.kind);
    search_tools::SkippedForSize skipped;
    search_tools::SearchCoverage coverage;
    const auto symbols = search_tools::extract_workspace_symbols_cancellable(
        path, call.root, query, kind, static_cast<std::size_t>(arguments.limit), call.token, &skipped, &coverage);
    if (call.cancelled()) return std::unexpected(failure(std::string(kSearchCancelled)));

    json records = json::array();
    for (const auto& symbol : symbols) records.push_back(symbol.to_json());
    json result = json::object();
    result["count"] = static_cast<std::uint64_t>(symbols.size());
    result["symbols"] = std::move(records);
    // `skipped` appears only when something was skipped, so a reader must treat a missing key as
    // zero.
    if (skipped.count > 0) result["skipped"] = skipped.to_json();
    coverage.add_to(result);
    return result;
}

FileToolOutcome run_grep_search(const GrepSearchArguments& arguments, const ToolCall& call) {
    const fs::path path = DZ_TRY(confine(call, arguments.path));
    search_tools::SkippedForSize skipped;
    search_tools::SearchCoverage coverage;
    // A failed search ends the tool here with its own error, so the result below is built only
    // from a search that succeeded.
    auto matches = DZ_TRY(search_tools::execute_grep_search_cancellable(
        path, arguments.query, arguments.case_insensitive, static_cast<std::size_t>(arguments.max_results),
        call.token, &skipped, &coverage));

    json result = json::object();
    result["query"] = arguments.query;
    result["count"] = static_cast<std::uint64_t>(matches.size());
    result["matches"] = std::move(matches);
    // Without this a file too large to search reads as a file without the text.
    if (skipped.count > 0) result["skipped"] = skipped.to_json();
    coverage.add_to(result);
    return result;
}

// Passes the call's journal on to the replacement along with `dry_run`. `search_path` is used as
// it arrives: unlike the other tools here, this one does no confine step itself.
FileToolOutcome run_batch_replace_regex(const BatchReplaceArguments& arguments, const fs::path& search_path,
                                        const ToolCall& call) {
    return search_tools::batch_replace_regex_files(call.root, search_path, arguments.target, arguments.replacement,
                                                   arguments.dry_run, call.journal);
}

} // namespace dz::infrastructure::fs_tools::detail
