#pragma once
// Self-update that installs only verified releases. The feed is a JSON document of at most
// 64 KiB, and beside it (its address + ".sig") a detached Ed25519 signature over its exact bytes,
// checked against the build's public key before anything in the feed is read. The signed feed
// names the version and, for each of the two installed programs, where to fetch it, its size and
// its SHA-256, so an older release cannot be offered as new and programs of two releases cannot
// be mixed. Each download stops at its listed size and must match size and hash before it is
// made executable; both are staged in a private folder beside the installation and put in place
// only by the install block, which keeps the old programs until both renames succeeded.
//
// Remote addresses must be https; plain http is accepted only for a loopback host (tests).
// Without a public key (the default build) no check runs at all.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaveviv::core {

inline constexpr std::size_t kMaxUpdateFeedBytes = 64 * 1024;
inline constexpr std::size_t kMaxUpdateSignatureBytes = 1024;
// The programs an update replaces, relative to the installation prefix. The command-line
// engine at bin/dovozad-udiza and the on-device helper are left to the system installer.
inline constexpr std::string_view kUpdatedApplication = "bin/VavevivCode";
inline constexpr std::string_view kUpdatedEngine = "lib/vavevivcode/runtime/dovozad-udiza";

inline constexpr std::string_view kUpdatesUnavailableText =
    "Software updates are not available in this build.";
inline constexpr std::string_view kUpdateUnverifiedText =
    "The update could not be verified, so nothing was installed.";
inline constexpr std::string_view kUpdateUpToDateText = "VAVEVIV-VEZE is up to date.";
inline constexpr std::string_view kUpdateUnreachableText =
    "Couldn’t check for updates. Check your connection and try again.";
inline constexpr std::string_view kUpdateInstallFailedText =
    "The update couldn’t be installed. Your current version is unchanged.";
inline constexpr std::string_view kUpdateLeftToInstallerText =
    "The command-line engine and the on-device model helper are updated by your system's "
    "package installer.";

struct UpdateError {
    std::string message; // one of the texts above
    std::string detail; // what exactly failed, for the log
};

template <typename T>
using UpdateResult = std::expected<T, UpdateError>;

struct UpdateFile {
    std::string path; // relative to the installation prefix
    std::string url;
    std::uint64_t size = 0;
    std::string sha256; // 64 lower-case hexadecimal digits
};

struct UpdateFeed {
    std::string version;
    std::vector<UpdateFile> files; // exactly the two programs, in the order above
};

// Reads a feed (already verified): "version" and "files" with exactly the two programs, each
// {"url", "size", "sha256"}; anything else is refused.
UpdateResult<UpdateFeed> parseUpdateFeed(std::string_view bytes);
// Whether `signature` is a valid Ed25519 signature of `bytes` under the raw 32-byte public key
// given as 64 hexadecimal digits.
bool verifyUpdateSignature(std::string_view bytes, std::string_view signature,
                           std::string_view publicKeyHex);
// Dotted numeric versions: "1.10" is newer than "1.9"; a text that is no such version is never
// newer.
bool isNewerVersion(std::string_view candidate, std::string_view running);
// https, or plain http to a loopback host (`isLoopbackHost`), without user information.
bool isAllowedUpdateUrl(std::string_view url);

// Fetches `url` into `sink` chunk by chunk, failing once more than `maxBytes` arrive. Tests and
// the program use the real one; it is a parameter so a test can count calls.
using UpdateFetch = std::function<bool(const std::string& url, std::uint64_t maxBytes,
                                       const std::function<bool(std::string_view)>& sink)>;
UpdateFetch defaultUpdateFetch();

struct UpdateConfiguration {
    std::string feedUrl;
    std::string publicKeyHex; // empty: updates are not available in this build
    std::string installPrefix; // holds bin/ and lib/
    std::string runningVersion;
};

struct StagedUpdate {
    std::string version;
    std::string folder; // the private staging folder
    std::vector<std::pair<std::string, std::string>> files; // staged path, installed path
};

class SoftwareUpdate {
public:
    // rename(2), replaceable so a test can make one fail.
    using Rename = std::function<int(const char* from, const char* to)>;

    SoftwareUpdate(UpdateConfiguration configuration, UpdateFetch fetch = defaultUpdateFetch());

    bool available() const { return !configuration_.publicKeyHex.empty(); }
    // Whether this process may replace the installed programs.
    bool allowsAutomaticUpdates() const;

    // Fetches and verifies the feed; refuses a version that is not newer than the running one.
    UpdateResult<UpdateFeed> check() const;
    // Downloads and verifies both programs into a new staging folder beside the installation.
    UpdateResult<StagedUpdate> download(const UpdateFeed& feed) const;
    // Puts both staged programs in place, keeping the installed ones until both renames have
    // succeeded and putting them back when either fails.
    UpdateResult<void> install(const StagedUpdate& staged, const Rename& rename = {}) const;

    const UpdateConfiguration& configuration() const { return configuration_; }

private:
    UpdateConfiguration configuration_;
    UpdateFetch fetch_;
};

} // namespace vaveviv::core
