#pragma once
// The rules of the inspector's paged texts (files, diffs, recorded output and retained history):
// what one page request carries, how a reply is read and checked, the page label, whether a
// file page may be edited, the requests of the next and previous pages, and the file line each
// page starts at, so that line numbers of the whole file can be found on a page. Pure values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct PageRequest {
    static constexpr std::size_t kMaxTrail = 128;

    std::string method; // "files.read", "changes.read", "artifact.read" or "context.history"
    Json params = Json::object(); // the destination's own keys, without paging keys
    std::int64_t offset = 0;
    std::vector<std::int64_t> trail; // offsets of the pages before this one, oldest first
    std::optional<std::string> revision; // what the first page reported; none for a first page
    // The file line (from 1) the page starts at, and the one of each trail page; none where it
    // is not known (a page opened at a saved later offset).
    std::optional<std::int64_t> lineBase;
    std::vector<std::optional<std::int64_t>> trailLineBases;

    // The request of a page opened directly at `offset` with `trail` before it: the first page
    // starts at line 1, any other page at a line not known.
    static PageRequest opened(std::string method, Json params, std::int64_t offset,
                              std::vector<std::int64_t> trail, std::optional<std::string> revision);
    const std::string* path() const { return jsonText(params, "path"); }
};

struct TextPage {
    static constexpr std::string_view kContentChanged =
        "The content changed since its first page was read. Reload to read it again.";

    std::string text;
    std::optional<std::string> baseline;
    std::int64_t offset = 0;
    std::int64_t nextOffset = 0;
    std::int64_t size = 0;
    bool more = false;
    std::string revision;
    bool truncated = false;
    std::optional<bool> binary; // files.read only; none when the key is missing
    std::optional<double> observedAt;

    // The page of `reply` to `request`. A later page whose revision differs from the first
    // one's is refused: the engine serves whatever the content is now, and pieces of two
    // versions must never be shown, or saved, as one text.
    static std::expected<TextPage, std::string> read(const Json& reply, const PageRequest& request);

    // The number of line feeds in the page text.
    std::int64_t lineFeeds() const;
};

struct PageRules {
    // Whole-page-only editing: a file page is editable only when it is all of a text file that
    // the engine read whole, under a revision that names the content's hash.
    static bool editable(const PageRequest& request, const TextPage& page);
    // "<offset>–<next> / <size> bytes · Editable|Read only[ · Limited]".
    static std::string label(const TextPage& page, bool editable);
    // The request of the page after `page`, when there is one.
    static std::optional<PageRequest> next(const PageRequest& request, const TextPage& page);
    // The request of the page before, when the trail holds one.
    static std::optional<PageRequest> previous(const PageRequest& request, const TextPage& page);
    // The notice a shortened page calls for, empty when none.
    static std::string truncationNotice(const std::string& method, const TextPage& page);
};

} // namespace vaveviv::core
