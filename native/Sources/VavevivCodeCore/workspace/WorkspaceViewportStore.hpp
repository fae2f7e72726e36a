#pragma once
// The remembered reading positions of a workspace's files, kept in one JSON file per workspace
// folder so that they outlive the window. A position is keyed by the branch the engine reported
// when it was taken, the file's workspace-relative path and the kind of view, so it comes back
// only on the branch where it was taken. The store holds nothing in memory: every save reads the
// file afresh, merges and replaces it whole, and a refused file is never overwritten.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/Environment.hpp"

namespace vaveviv::core {

struct WorkspaceViewport {
    enum class Kind { code, csv, pdf, image };

    static constexpr std::size_t kMaxBranchBytes = 4105;
    static constexpr std::size_t kMaxPathBytes = 4096;
    static constexpr std::int64_t kMaxPageOffset = 9007199254740991; // 2^53 - 1
    static constexpr std::size_t kMaxPageTrail = 128;
    static constexpr std::int64_t kMaxSelection = 65536;
    static constexpr double kMaxScroll = 100000000;
    static constexpr double kMinZoom = 0.05;
    static constexpr double kMaxZoom = 20;
    static constexpr std::int64_t kMaxPdfPage = 1000000;

    std::string branch;
    std::string path;
    Kind kind = Kind::code;
    std::int64_t pageOffset = 0;
    std::vector<std::int64_t> pageTrail;
    std::int64_t selectionLocation = 0;
    std::int64_t selectionLength = 0;
    double scrollX = 0;
    double scrollY = 0;
    double zoom = 1;
    std::int64_t pdfPage = 0;
    double updatedAt = 0; // seconds since 1970

    // A new position for a file just shown, recorded at `now` (seconds since 1970).
    static WorkspaceViewport make(std::string branch, std::string path, Kind kind, double now,
                                  std::int64_t pageOffset = 0,
                                  std::vector<std::int64_t> pageTrail = {});
    // The kind a file's extension asks for: pdf, images, csv, else code.
    static Kind kindForPath(std::string_view path);
    static std::string_view kindText(Kind kind);
    static std::optional<Kind> kindFromText(std::string_view text);

    bool isValid() const;
    // branch, a zero character, path, a zero character, kind; texts canonically composed.
    std::string key() const;

    // Texts compare under canonical equivalence, doubles numerically.
    friend bool operator==(const WorkspaceViewport& a, const WorkspaceViewport& b);
};

struct WorkspaceViewportError {
    enum class Kind {
        invalid, // refused: not a regular file, another workspace, a bad record
        system, // the file system's or the decoder's own failure
    };
    Kind kind = Kind::system;
    std::string message;

    static WorkspaceViewportError invalid();
};

template <typename T> using ViewportResult = std::expected<T, WorkspaceViewportError>;

class WorkspaceViewportStore {
public:
    static constexpr std::size_t kLimitBytes = 1048576;
    static constexpr std::size_t kMaxEntries = 256;

    static std::string defaultRoot(const Environment& environment);

    // The file of `folder` under `root`. Touches no file.
    WorkspaceViewportStore(const std::string& folder, std::string root);

    const std::string& workspace() const { return workspace_; }
    const std::string& root() const { return root_; }
    const std::string& file() const { return file_; }

    // The stored positions, newest first; empty when there is no file.
    ViewportResult<std::vector<WorkspaceViewport>> load() const;
    // Records `viewport` in place of the stored one with its key.
    ViewportResult<void> save(const WorkspaceViewport& viewport) const;

    // Test hook standing in for rename(2) when the file is replaced.
    std::function<int(const char*, const char*)> renameForTesting;

private:
    std::string workspace_;
    std::string root_;
    std::string file_;
};

} // namespace vaveviv::core
