#pragma once
// Reads one PDF or image through the engine, page after page, and hands over the whole file
// only once every page has been verified against the ones before it: a file that changes on
// disk while it is read fails instead of being stitched together from two versions. The loader
// does not know the worker protocol; its request function sends each page request.
//
// Everything runs on the main queue. Pages are asked for one at a time; a reply's completion
// holds the loader weakly, so a loader its owner dropped is freed while a page is outstanding
// and the late reply is ignored. A finished, failed or cancelled loader holds no file data and
// no callback (and so no reference to its owner).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "VavevivCodeCore/engine/RuntimeClient.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

class BinaryDocumentLoader : public std::enable_shared_from_this<BinaryDocumentLoader> {
public:
    static constexpr std::size_t kMaxPageTextBytes = 90000;
    static constexpr std::size_t kMaxPageBytes = 65536;
    static constexpr std::int64_t kMaxFileBytes = 67108864;
    static constexpr std::size_t kRevisionLength = 64;
    static constexpr std::string_view kUnverified =
        "The document page could not be verified. Reload to try again.";

    // Sends one page request ({"path", "offset"} and, once known, "revision"); the completion
    // gets the reply's result or its failure, on the main queue.
    using Request = std::function<void(Json params, Completion completion)>;
    // The whole file, or why it could not be read.
    using Outcome = std::expected<std::string, BridgeError>;

    static std::shared_ptr<BinaryDocumentLoader> create(std::string path, Request request);

    // Set by the owner before start(). Progress gets (bytes received, total bytes).
    std::function<void(std::int64_t, std::int64_t)> onProgress;
    // Called exactly once at the end, unless cancelled.
    std::function<void(Outcome)> onComplete;

    // Asks for the first page; does nothing once started, finished or cancelled.
    void start();
    // Stops for good: the buffer is emptied and neither callback is called again.
    void cancel();

    const std::string& path() const { return path_; }
    const std::string& bytes() const { return bytes_; }
    const std::optional<std::string>& revision() const { return revision_; }
    const std::optional<std::int64_t>& expectedSize() const { return expectedSize_; }
    bool started() const { return started_; }
    bool cancelled() const { return cancelled_; }
    bool finished() const { return finished_; }

private:
    BinaryDocumentLoader(std::string path, Request request);
    void readNext();
    void receive(std::int64_t asked, RequestResult result);
    // Checks a page reply and appends its bytes; false (the buffer untrusted) when it breaks a
    // rule.
    bool accept(std::int64_t asked, const Json& reply, bool& more);
    void fail(std::string message);
    void finish(Outcome outcome);

    std::string path_;
    Request request_;
    std::string bytes_;
    std::optional<std::string> revision_;
    std::optional<std::int64_t> expectedSize_;
    bool cancelled_ = false;
    bool finished_ = false;
    bool started_ = false;
};

} // namespace vaveviv::core
