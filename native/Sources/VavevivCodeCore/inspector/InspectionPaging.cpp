/*
 * Turns engine replies into text pages and works out the requests for the pages around them. A
 * request goes out, read checks its reply, and next or previous combines that request with the
 * page to form another request. The trail of earlier offsets is a stack: next pushes the current
 * offset and previous pops it. A parallel list of starting lines moves in step with it, and the
 * page's revision is passed along so that read can detect changed content.
 */
#include "VavevivCodeCore/inspector/InspectionPaging.hpp"

#include <algorithm>

namespace vaveviv::core {
namespace {

constexpr std::string_view kRevisionPrefix = "rev-";
constexpr std::string_view kBlockedRevision = "rev-blocked";

// Keeps the newest `limit` elements.
template <typename T> void keepNewest(std::vector<T>& values, std::size_t limit) {
    if (values.size() > limit)
        values.erase(values.begin(),
                     values.begin() + static_cast<std::ptrdiff_t>(values.size() - limit));
}

} // namespace

PageRequest PageRequest::opened(std::string method, Json params, std::int64_t offset,
                                std::vector<std::int64_t> trail,
                                std::optional<std::string> revision) {
    PageRequest request;
    request.method = std::move(method);
    // Anything but an object is replaced by an empty one.
    request.params = params.is_object() ? std::move(params) : Json::object();
    request.offset = offset;
    request.revision = std::move(revision);
    if (offset == 0) request.lineBase = 1;
    request.trailLineBases.reserve(trail.size());
    // Runs before trail is moved from below. Only offset 0 has a known line; a trail of 0, 4096
    // gives the bases 1 and none.
    for (const auto at : trail)
        request.trailLineBases.push_back(at == 0 ? std::optional<std::int64_t>(1) : std::nullopt);
    request.trail = std::move(trail);
    return request;
}

std::expected<TextPage, std::string> TextPage::read(const Json& reply, const PageRequest& request) {
    TextPage page;
    page.offset = request.offset;
    if (const auto* text = jsonText(reply, "text")) page.text = *text;
    if (const auto* baseline = jsonText(reply, "baseline")) page.baseline = *baseline;
    // Missing keys do not fail the read: the next offset falls back to the requested one, and the
    // size to that next offset.
    page.nextOffset = jsonInteger(reply, "nextOffset").value_or(request.offset);
    page.size = jsonInteger(reply, "size").value_or(page.nextOffset);
    page.more = jsonBool(reply, "more").value_or(false);
    if (const auto* revision = jsonText(reply, "revision")) page.revision = *revision;
    page.truncated = jsonBool(reply, "truncated").value_or(false);
    page.binary = jsonBool(reply, "binary");
    page.observedAt = jsonNumber(reply, "observedAt");
    // A request without a revision accepts whatever the reply carries. History pages are exempt,
    // so their revision may differ from page to page.
    if (request.revision && request.method != "context.history" &&
        page.revision != *request.revision)
        return std::unexpected(std::string(kContentChanged));
    return page;
}

std::int64_t TextPage::lineFeeds() const {
    return static_cast<std::int64_t>(std::ranges::count(text, '\n'));
}

bool PageRules::editable(const PageRequest& request, const TextPage& page) {
    // An absent binary flag compares unequal to false, so such a page stays read only. The blocked
    // revision has the ordinary prefix too and must be excluded by name.
    return request.method == "files.read" && request.path() != nullptr && page.offset == 0 &&
           !page.more && !page.truncated && page.binary == false &&
           page.revision.starts_with(kRevisionPrefix) && page.revision != kBlockedRevision;
}

std::string PageRules::label(const TextPage& page, bool editable) {
    auto label = std::to_string(page.offset) + "–" + std::to_string(page.nextOffset) + " / " +
                 std::to_string(page.size) + " bytes · " + (editable ? "Editable" : "Read only");
    if (page.truncated) label += " · Limited";
    return label;
}

std::optional<PageRequest> PageRules::next(const PageRequest& request, const TextPage& page) {
    if (!page.more) return std::nullopt;
    PageRequest next;
    next.method = request.method;
    next.params = request.params;
    next.offset = page.nextOffset;
    next.trail = request.trail;
    next.trail.push_back(request.offset);
    next.trailLineBases = request.trailLineBases;
    // Pads with unknown entries, or cuts, so that both lists have equal length before each gains
    // one. Trimming them to the same limit then keeps offset and line at matching positions.
    next.trailLineBases.resize(request.trail.size());
    next.trailLineBases.push_back(request.lineBase);
    keepNewest(next.trail, PageRequest::kMaxTrail);
    keepNewest(next.trailLineBases, PageRequest::kMaxTrail);
    next.revision = page.revision;
    if (request.lineBase) next.lineBase = *request.lineBase + page.lineFeeds();
    return next;
}

std::optional<PageRequest> PageRules::previous(const PageRequest& request, const TextPage& page) {
    if (request.trail.empty()) return std::nullopt;
    PageRequest previous;
    previous.method = request.method;
    previous.params = request.params;
    // The stored offset is used because page lengths may vary. Once next has trimmed the trail,
    // going back ends at the oldest offset kept, which need not be 0.
    previous.offset = request.trail.back();
    previous.trail.assign(request.trail.begin(), request.trail.end() - 1);
    auto bases = request.trailLineBases;
    // The trail is not empty here, so after the resize there is a last element to read and pop,
    // even if no bases were recorded.
    bases.resize(request.trail.size());
    previous.lineBase = bases.back();
    // Offset 0 is the start of the content, so its line is known even when the recorded base is
    // missing.
    if (previous.offset == 0) previous.lineBase = 1;
    bases.pop_back();
    previous.trailLineBases = std::move(bases);
    previous.revision = page.revision;
    return previous;
}

std::string PageRules::truncationNotice(const std::string& method, const TextPage& page) {
    // Only the two methods below have a notice; a truncated page of any other method gets an empty
    // string, though its label still says "Limited".
    if (!page.truncated) return {};
    if (method == "artifact.read")
        return "Recorded output reached its storage limit. This evidence is incomplete; review "
               "the instruction and its activity before continuing.";
    if (method == "changes.read")
        return "This diff exceeds the 1 MiB preview limit. The preview is incomplete; inspect the "
               "full diff with Git before reviewing it.";
    return {};
}

} // namespace vaveviv::core
