#include "ui/checked_reads/file_reads.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "plumbing/base64.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/roundtrip_etag.hpp"
#include "plumbing/saturating.hpp"
#include "plumbing/utf8.hpp"
#include "ui/checked_reads/checked_file_facts.hpp"
#include "ui/checked_reads/read_params.hpp"
#include "ui/checked_reads/rpc_read_path.hpp"

namespace dz::ui::checked_reads {

namespace {

namespace pj = plumbing::json;
namespace cap = core::capability_adapter;
using nlohmann::json;

json empty_text_page(std::string_view revision) {
    json page{{"text", ""}, {"revision", revision}, {"offset", 0}, {"nextOffset", 0}, {"size", 0}, {"more", false}};
    if (revision != "rev-blocked") page["binary"] = false;
    return page;
}

json empty_binary_page(std::string_view revision) {
    return json{{"data", ""}, {"revision", revision}, {"offset", 0}, {"nextOffset", 0}, {"size", 0}, {"more", false}};
}

// The request's parameters as the readers take them: an object, an empty one for anything else.
const json& object_params(const FilePageRequest& request) {
    static const json kNoParams = json::object();
    return request.params.is_object() ? request.params : kNoParams;
}

// The index of the text `files.read` serves of a file that is not valid UTF-8 (its bytes
// decoded), made when such a file is first read as text and kept under its own key while the
// file keeps its identity. Only the index is kept: the decoded text of a large file can weigh
// more than the whole payload cache, and would then be made again for every page.
std::optional<cap::SharedPayload> decoded_text_index(int fd, const cap::CachedFilePayload& facts,
                                                     const ValidatedReadPath& checked,
                                                     cap::CapabilityIsolationAdapter* lanes) {
    const auto index_now = [&]() -> std::optional<cap::SharedPayload> {
        auto index = index_decoded_text(fd, facts.size(), kDecodedTextMarkBytes);
        if (!index) return std::nullopt;
        return std::make_shared<const cap::CachedFilePayload>(
            cap::CachedFilePayload::from_decoded_index(facts.revision(), facts.stamp(), std::move(*index)));
    };
    if (lanes == nullptr) return index_now();
    const std::string key = "text:" + plumbing::utf8::decode_lossy(checked.path.native());
    return lanes->load_file_payload_cached(key, facts.stamp(), index_now);
}

// A read's memory of its path found missing or refused, under the key of its kind, the root
// and the path; a read that keeps none knows nothing and marks nothing.
class MissingPathMark {
public:
    MissingPathMark(std::string_view kind, const std::string& path, const FileReadServices& services, bool remember) {
        if (!remember || services.roundtrip == nullptr) return;
        roundtrip_ = services.roundtrip;
        key_ = std::string(kind) + std::string(services.root_text) + ":" + path;
    }
    // Known missing, unless the request asks to look again.
    bool known(const json& params) const {
        return roundtrip_ != nullptr && !read_refresh(params) && roundtrip_->is_path_known_missing(key_);
    }
    void mark() const {
        if (roundtrip_ != nullptr) roundtrip_->mark_path_missing(key_);
    }

private:
    core::roundtrip_adapter::RoundtripReductionAdapter* roundtrip_ = nullptr;
    std::string key_;
};

// Whether the client holds `revision`; counted as a "notModified" answer when it does.
bool holds_revision(const json& params, std::string_view revision, const FileReadServices& services) {
    const std::optional<std::string> validator = read_validator(params);
    const std::optional<std::string_view> given =
        validator ? std::optional<std::string_view>(*validator) : std::nullopt;
    if (!plumbing::etag_matches(given, revision)) return false;
    if (services.roundtrip != nullptr) services.roundtrip->count_not_modified();
    return true;
}

// The request's buffer to read the page into (its capacity kept), else a new one.
std::string reused_buffer(const FilePageRequest& request) {
    if (request.reuse == nullptr) return {};
    std::string buffer = std::move(*request.reuse);
    buffer.clear();
    return buffer;
}

// The empty answers of one kind of page, and the key its missing paths are remembered under.
struct EmptyPages {
    std::string_view missing_kind;
    json (*page)(std::string_view revision);
    // A file that is not read (missing, too large, unreadable) and a refused path.
    std::string_view unread_revision;
    std::string_view refused_revision;
};

const EmptyPages kEmptyTextPages{"missing_file:", empty_text_page, kEmptyTextRevision, "rev-blocked"};
const EmptyPages kEmptyBinaryPages{"missing_bin:", empty_binary_page, kEmptyBinaryRevision, "bin-blocked"};

// The checked and opened file a page is read from, with its facts; else the answer that ends
// the read before any of its bytes: the path remembered missing or refused, or the file too
// large or unreadable.
struct PageSource {
    std::optional<ValidatedReadPath> checked;
    CheckedFileFacts opened;
    cap::SharedPayload facts;
    std::optional<json> ended;
};

PageSource open_page_source(const std::string& path, const json& params, const FileReadServices& services,
                            bool remember_missing, const EmptyPages& pages) {
    PageSource source;
    const MissingPathMark missing(pages.missing_kind, path, services, remember_missing);
    if (missing.known(params)) {
        source.ended = pages.page(pages.unread_revision);
        return source;
    }
    source.checked = validate_rpc_read_path(services.root, path);
    if (!source.checked) {
        missing.mark();
        source.ended = pages.page(pages.refused_revision);
        return source;
    }
    source.opened = open_checked_file_facts(*source.checked, services.lanes, kReadFileMaxBytes);
    if (source.opened.oversized) {
        source.ended = pages.page(pages.unread_revision);
    } else if (source.opened.metadata_failed || !source.opened.facts) {
        missing.mark();
        source.ended = pages.page(pages.unread_revision);
    } else {
        source.facts = *source.opened.facts;
    }
    return source;
}

} // namespace

FilePageAnswer::FilePageAnswer(Kind kind, std::string content, std::size_t content_at,
                               std::string revision, std::uint64_t start, std::uint64_t end,
                               std::uint64_t size, bool more)
    : kind_(kind), content_(std::move(content)), content_at_(content_at),
      revision_(std::move(revision)), start_(start), end_(end), size_(size), more_(more) {}

FilePageAnswer FilePageAnswer::text_page(std::string held, std::size_t held_at,
                                         std::string revision, std::uint64_t start,
                                         std::uint64_t end, std::uint64_t size) {
    return FilePageAnswer(Kind::Text, std::move(held), held_at, std::move(revision), start, end,
                          size, end < size);
}

FilePageAnswer FilePageAnswer::binary_page(std::string bytes, std::string revision,
                                           std::uint64_t start, std::uint64_t end,
                                           std::uint64_t size, bool more) {
    return FilePageAnswer(Kind::Binary, std::move(bytes), 0, std::move(revision), start, end, size,
                          more);
}

std::string_view FilePageAnswer::content() const {
    if (kind_ == Kind::Binary) return content_;
    return std::string_view(content_).substr(content_at_, static_cast<std::size_t>(end_ - start_));
}

nlohmann::json FilePageAnswer::to_json() const {
    switch (kind_) {
    case Kind::Value: return value_;
    case Kind::Text:
        return json{{"text", content()}, {"binary", false}, {"revision", revision_}, {"offset", start_},
                    {"nextOffset", end_}, {"size", size_},  {"more", more_}};
    case Kind::Binary:
        return json{{"data", plumbing::base64::encode(content())}, {"revision", revision_}, {"offset", start_},
                    {"nextOffset", end_}, {"size", size_},        {"more", more_}};
    }
    return value_;
}

void FilePageAnswer::append_compact(std::string& into) const {
    if (kind_ == Kind::Value) {
        // A small page's strings are ASCII and it has no "id", so its compact text is the very
        // text the worker's lines give it.
        into += pj::to_compact(value_);
        return;
    }
    // The members in byte order, as a value tree writes them; the content is escaped (or
    // encoded) straight into the line.
    pj::Writer out(std::move(into));
    out.begin_object();
    if (kind_ == Kind::Text) {
        out.key("binary");
        out.boolean(false);
    } else {
        out.key("data");
        out.base64_string(content());
    }
    out.key("more");
    out.boolean(more_);
    out.key("nextOffset");
    out.u64(end_);
    out.key("offset");
    out.u64(start_);
    out.key("revision");
    out.string(revision_);
    out.key("size");
    out.u64(size_);
    if (kind_ == Kind::Text) {
        out.key("text");
        // The file's UTF-8 was checked once for its identity; a page of it is made valid again
        // as it is escaped, as every line's strings are, in case the file changed under the
        // same stamps.
        out.valid_utf8_string(content());
    }
    out.end_object();
    into = out.take();
}

FilePageAnswer read_text_file_page(const FilePageRequest& request, const FileReadServices& services,
                                   const TextReadRules& rules) {
    const json& params = object_params(request);
    const std::string path = text_read_path(params);
    const std::uint64_t offset = read_offset(params);
    const std::uint64_t limit = read_page_limit(params);
    PageSource file = open_page_source(path, params, services, rules.remember_missing, kEmptyTextPages);
    if (file.ended) return FilePageAnswer(std::move(*file.ended));
    const CheckedFileFacts& opened = file.opened;
    std::optional<cap::SharedPayload> source = file.facts;
    if (!file.facts->utf8_valid()) {
        if (!rules.decode_invalid_utf8) return FilePageAnswer(empty_text_page(kEmptyTextRevision));
        source = decoded_text_index(opened.fd.get(), *file.facts, *file.checked, services.lanes);
    }
    if (!source) return FilePageAnswer(empty_text_page(kEmptyTextRevision));
    const auto& payload = **source;
    std::string revision = "rev-" + payload.revision().substr(0, 12);
    const cap::DecodedTextIndex* decoded = payload.decoded_index();
    // A valid file's text is its bytes.
    const std::uint64_t n = decoded != nullptr ? decoded->text_size : payload.size();
    if (rules.answer_held_revision && holds_revision(params, revision, services)) {
        return FilePageAnswer(json{{"text", ""},
                                   {"binary", false},
                                   {"revision", revision},
                                   {"offset", offset},
                                   {"nextOffset", offset},
                                   {"size", n},
                                   {"more", false},
                                   {"notModified", true}});
    }
    auto page = decoded != nullptr ? read_decoded_text_page(opened.fd.get(), payload.size(), *decoded, offset, limit)
                                   : read_text_page(opened.fd.get(), n, offset, limit, reused_buffer(request));
    // A file cut short since its facts were taken reads as one that could not be read.
    if (!page) return FilePageAnswer(empty_text_page(kEmptyTextRevision));
    const auto bounds = page->bounds;
    const auto held_at = static_cast<std::size_t>(bounds.start - page->window_start);
    return FilePageAnswer::text_page(std::move(page->window), held_at, std::move(revision), bounds.start, bounds.end,
                                     n);
}

FilePageAnswer read_binary_file_page(const FilePageRequest& request, const FileReadServices& services) {
    const json& params = object_params(request);
    const std::string* given = pj::string_of(pj::member(params, "path"));
    const std::string path = given != nullptr ? *given : std::string();
    const std::uint64_t offset = read_offset(params);
    const std::uint64_t limit = read_page_limit(params);
    PageSource file = open_page_source(path, params, services, true, kEmptyBinaryPages);
    if (file.ended) return FilePageAnswer(std::move(*file.ended));
    const CheckedFileFacts& opened = file.opened;
    const auto& payload = *file.facts;
    const std::uint64_t n = payload.holds_bytes() ? payload.bytes().size() : payload.size();
    if (holds_revision(params, payload.revision(), services)) {
        return FilePageAnswer(json{{"data", ""},
                                   {"revision", payload.revision()},
                                   {"offset", offset},
                                   {"nextOffset", offset},
                                   {"size", n},
                                   {"more", false},
                                   {"notModified", true}});
    }
    const std::uint64_t start = std::min(n, offset);
    const std::uint64_t end = std::min(n, plumbing::saturating_add(start, limit));
    std::string bytes = reused_buffer(request);
    if (payload.holds_bytes()) {
        bytes.assign(payload.bytes().substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
    } else {
        auto read = read_file_range(opened.fd.get(), start, end, std::move(bytes));
        if (!read) return FilePageAnswer(empty_binary_page(kEmptyBinaryRevision));
        bytes = std::move(*read);
    }
    return FilePageAnswer::binary_page(std::move(bytes), payload.revision(), start, end, n,
                                       plumbing::saturating_add(start, limit) < n);
}

} // namespace dz::ui::checked_reads
