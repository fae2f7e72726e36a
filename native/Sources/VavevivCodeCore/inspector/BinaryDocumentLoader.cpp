/*
 * Reads a document page after page: start sends the first request through readNext, and each reply
 * goes to receive, which lets accept check and append it, reports progress and then asks for the
 * next page or finishes. The size of bytes_ is the offset of the next request, so the buffer is
 * also the record of the position. The first accepted page fixes the revision and the file size
 * that later pages must repeat. Once cancelled_ or finished_ is set it stays set, and late replies
 * stop at that test.
 */
#include "VavevivCodeCore/inspector/BinaryDocumentLoader.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Base64.hpp"

namespace vaveviv::core {
namespace {

// A null pointer counts as no revision. Either letter case passes here, but accept compares later
// pages with the first byte for byte, so a change of case counts as another revision.
bool isRevision(const std::string* text) {
    return text != nullptr && text->size() == BinaryDocumentLoader::kRevisionLength &&
           std::ranges::all_of(*text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

std::optional<std::int64_t> count(const Json& reply, std::string_view key) {
    const auto value = jsonInteger(reply, key);
    if (!value || *value < 0) return std::nullopt;
    return value;
}

} // namespace

std::shared_ptr<BinaryDocumentLoader> BinaryDocumentLoader::create(std::string path,
                                                                   Request request) {
    return std::shared_ptr<BinaryDocumentLoader>(
        new BinaryDocumentLoader(std::move(path), std::move(request)));
}

BinaryDocumentLoader::BinaryDocumentLoader(std::string path, Request request)
    : path_(std::move(path)), request_(std::move(request)) {}

void BinaryDocumentLoader::start() {
    if (finished_ || cancelled_ || started_ || revision_) return;
    started_ = true;
    readNext();
}

void BinaryDocumentLoader::cancel() {
    cancelled_ = true;
    // The swap with a temporary gives the memory back at once, where clear() would usually keep
    // the capacity of a large file.
    std::string().swap(bytes_);
    onProgress = nullptr;
    onComplete = nullptr;
}

void BinaryDocumentLoader::readNext() {
    if (cancelled_ || finished_) return;
    const auto offset = static_cast<std::int64_t>(bytes_.size());
    Json params{{"path", path_}, {"offset", offset}};
    if (revision_) params["revision"] = *revision_;
    std::weak_ptr<BinaryDocumentLoader> weak = weak_from_this();
    request_(std::move(params), [weak, offset](RequestResult result) {
        if (const auto self = weak.lock()) self->receive(offset, std::move(result));
    });
}

void BinaryDocumentLoader::receive(std::int64_t asked, RequestResult result) {
    if (cancelled_ || finished_) return;
    if (!result) return fail(errorMessage(result.error()));
    bool more = false;
    if (!accept(asked, *result, more)) return fail(std::string(kUnverified));
    if (onProgress) onProgress(static_cast<std::int64_t>(bytes_.size()), *expectedSize_);
    // The owner may have cancelled from its progress callback.
    if (cancelled_ || finished_) return;
    if (more) return readNext();
    // The move builds the Outcome before finish runs, so the file has already left bytes_ when
    // finish empties it.
    finish(std::move(bytes_));
}

bool BinaryDocumentLoader::accept(std::int64_t asked, const Json& reply, bool& more) {
    const auto* data = jsonText(reply, "data");
    if (data == nullptr || data->size() > kMaxPageTextBytes) return false;
    const auto size = count(reply, "size");
    const auto offset = count(reply, "offset");
    const auto nextOffset = count(reply, "nextOffset");
    const auto moreFlag = jsonBool(reply, "more");
    const auto* revision = jsonText(reply, "revision");
    // The offset is an optional compared with a number: a missing one is unequal to any number and
    // refuses the page as well.
    if (!size || *size > kMaxFileBytes || offset != asked || !nextOffset || !moreFlag ||
        !isRevision(revision))
        return false;
    if ((revision_ && *revision_ != *revision) || (expectedSize_ && *expectedSize_ != *size))
        return false;
    // The whole file is kept in one buffer of the announced size.
    if (!expectedSize_) bytes_.reserve(static_cast<std::size_t>(*size));
    // The page length is taken from the growth of the buffer, as asked was its size before. For a
    // file of 150000 bytes, a full page of 65536 at offset 65536 must come with nextOffset 131072
    // and more set, and the last page of 18928 with nextOffset 150000 and more unset. A refusal
    // after this line leaves the page in bytes_, which receive then drops through fail.
    if (!appendBase64Decoded(*data, bytes_)) return false;
    const auto page = static_cast<std::int64_t>(bytes_.size()) - asked;
    if (page > static_cast<std::int64_t>(kMaxPageBytes)) return false;
    if (*nextOffset != asked + page || *nextOffset > *size) return false;
    // An empty page that claims more would ask for the same offset again.
    if (*moreFlag != (*nextOffset < *size) || (*moreFlag && page == 0)) return false;
    revision_ = *revision;
    expectedSize_ = *size;
    more = *moreFlag;
    return true;
}

void BinaryDocumentLoader::fail(std::string message) {
    if (cancelled_ || finished_) return;
    std::string().swap(bytes_);
    finish(std::unexpected(BridgeError{std::move(message)}));
}

void BinaryDocumentLoader::finish(Outcome outcome) {
    finished_ = true;
    std::string().swap(bytes_);
    onProgress = nullptr;
    // The callback is moved out and the member cleared before the call, so it outlives its own run
    // even when the owner calls cancel or drops its reference from inside it.
    auto complete = std::move(onComplete);
    onComplete = nullptr;
    if (complete) complete(std::move(outcome));
}

} // namespace vaveviv::core
