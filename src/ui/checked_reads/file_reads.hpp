#pragma once
// The one reader of workspace files a client names by path: "files.read" and
// "files.readBinary", and "artifact.read" for a path that names no run. A path known to be
// missing costs one lookup, a file's facts (revision, size, UTF-8 validity) are taken once
// per identity of the file, identical concurrent loads read once, and a client that holds the
// current revision gets a "notModified" page without content.
//
// A client-named path is checked, then opened only as the very file that was checked; its
// stamps come from that descriptor and each page is read from it (checked_file_facts.hpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/capability_adapter/capability_adapter.hpp"
#include "core/roundtrip_adapter/roundtrip_adapter.hpp"

namespace dz::ui::checked_reads {

inline constexpr std::uint64_t kReadFileMaxBytes = 16ull * 1024 * 1024;
inline constexpr std::string_view kEmptyTextRevision = "rev-e3b0c44298fc";
inline constexpr std::string_view kEmptyBinaryRevision =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// What a read stands on: the workspace root (and its text as valid UTF-8, which keys the
// paths remembered as missing), the lanes' payload cache (none: nothing is kept), and the
// adapter that remembers missing paths and counts "notModified" answers (none: neither).
struct FileReadServices {
    std::filesystem::path root;
    std::string_view root_text;
    core::capability_adapter::CapabilityIsolationAdapter* lanes = nullptr;
    core::roundtrip_adapter::RoundtripReductionAdapter* roundtrip = nullptr;
};

// How a text read answers where the methods behind it differ.
struct TextReadRules {
    // A file that is not valid UTF-8 reads as its decoded text (each invalid run one U+FFFD);
    // else as an empty text.
    bool decode_invalid_utf8 = true;
    // A client that holds the current revision ("ifNoneMatch", else "knownRevision") gets a
    // "notModified" page; else every request gets its page.
    bool answer_held_revision = true;
    // A path found missing or refused is remembered (and then answered as an empty text) until
    // the request asks to refresh or the workspace epoch moves; else it is checked each time.
    bool remember_missing = true;
};

// "files.read" answers with every rule; "artifact.read" reads a workspace file plainly.
inline constexpr TextReadRules kFilesReadRules{};
inline constexpr TextReadRules kArtifactReadRules{false, false, false};

// One page request: the request's parameters (anything but an object reads as an empty one)
// and a buffer whose capacity the page's bytes are read into (the previous page's, for a read
// that goes on page by page); none for a buffer of the page's own.
struct FilePageRequest {
    const nlohmann::json& params;
    std::string* reuse = nullptr;
};

// The answer of one page request: a small value (an empty, refused or "notModified" page), or
// a page of the file's content, which is written straight into the answer line rather than
// copied into a value tree first.
class FilePageAnswer {
public:
    explicit FilePageAnswer(nlohmann::json value) : value_(std::move(value)) {}
    // A text page of a `size`-byte text: bytes `start` to `end`, which `held` holds from its
    // byte `held_at` on (a window read from the file around the page, or the page alone).
    static FilePageAnswer text_page(std::string held, std::size_t held_at, std::string revision, std::uint64_t start,
                                    std::uint64_t end, std::uint64_t size);
    // A binary page: its bytes, written in base64.
    static FilePageAnswer binary_page(std::string bytes, std::string revision, std::uint64_t start,
                                      std::uint64_t end, std::uint64_t size, bool more);

    nlohmann::json to_json() const;
    // The compact text of `to_json()` as the worker writes it in its lines (every string made
    // valid UTF-8), appended to `out`.
    void append_compact(std::string& out) const;
    // Whether the file goes on after this page.
    bool more() const { return more_; }
    // The buffer that held the page's content, for the next page to read into.
    std::string release_buffer() && { return std::move(content_); }

private:
    enum class Kind { Value, Text, Binary };
    FilePageAnswer(Kind kind, std::string content, std::size_t content_at, std::string revision, std::uint64_t start,
                   std::uint64_t end, std::uint64_t size, bool more);
    std::string_view content() const;

    Kind kind_ = Kind::Value;
    nlohmann::json value_;
    std::string content_;
    std::size_t content_at_ = 0;
    std::string revision_;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t size_ = 0;
    bool more_ = false;
};

// A page of text, and a page of bytes (always with every rule of "files.read").
FilePageAnswer read_text_file_page(const FilePageRequest& request, const FileReadServices& services,
                                   const TextReadRules& rules);
FilePageAnswer read_binary_file_page(const FilePageRequest& request, const FileReadServices& services);

} // namespace dz::ui::checked_reads
