/*
 * Fetches an update feed and its signature, downloads the programs the feed lists into a staging
 * folder, and renames them over the installed ones. The calls go check, download, install, each
 * taking what the one before returned. The configured public key vouches for the feed, and the
 * feed's sizes and SHA-256 values vouch for the files, so download and install check no signature
 * themselves and rely on a feed that came from check. Failures come back as a fixed message with a
 * detail text, and "up to date" is reported the same way.
 */
#include "VavevivCodeCore/updates/SoftwareUpdate.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/foundation/WebLink.hpp"

namespace vaveviv::core {
namespace {

constexpr long kConnectTimeoutSeconds = 15;
constexpr long kStalledSeconds = 60;
constexpr long kMaxRedirects = 5;
constexpr std::size_t kEd25519KeyBytes = 32;

UpdateError failure(std::string_view message, std::string detail) {
    return UpdateError{std::string(message), std::move(detail)};
}

// Each pair of digits becomes one byte, in either case: "0aFF" gives the bytes 10 and 255. An
// empty text gives an empty string, which the key length check then refuses.
std::optional<std::string> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        auto [end, error] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // from_chars stops at the first character that is not a digit without calling it an error,
        // so "1g" would pass as 1 if the end were not compared.
        if (error != std::errc() || end != hex.data() + i + 2) return std::nullopt;
        out.push_back(static_cast<char>(value));
    }
    return out;
}

// Capitals are refused because the value is later compared as text with DigestContext::hex, which
// writes lower case.
bool isLowerHex(std::string_view text, std::size_t length) {
    return text.size() == length && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// "1.10.2" gives {1, 10, 2}. An empty list means unreadable: an empty text, an empty part as in
// "1..2", a suffix as in "1.2-beta", or a number too large for 64 bits.
std::vector<std::uint64_t> versionParts(std::string_view text) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || end != part.data() + part.size()) return {};
        parts.push_back(value);
        if (dot == std::string_view::npos) return parts;
        start = dot + 1;
    }
}

// Computes SHA-256 over bytes given in pieces, so a download need not be held in memory. hex()
// finishes the digest: call it once, after the last update.
struct DigestContext {
    DigestContext() : context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context, EVP_sha256(), nullptr); }
    ~DigestContext() { EVP_MD_CTX_free(context); }
    void update(std::string_view bytes) { EVP_DigestUpdate(context, bytes.data(), bytes.size()); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            // The high half of the byte comes first, so 0xA3 becomes "a3".
            out.push_back(kDigits[digest[i] >> 4]);
            out.push_back(kDigits[digest[i] & 0x0F]);
        }
        return out;
    }
    EVP_MD_CTX* context;
};

// The size limit is left to the fetch function. When `ok` comes back false the body may hold part
// of the answer, so callers look at `ok` before using it.
std::string fetchWhole(const UpdateFetch& fetch, const std::string& url, std::uint64_t maxBytes,
                       bool& ok) {
    std::string body;
    ok = fetch(url, maxBytes, [&](std::string_view chunk) {
        body.append(chunk);
        return true;
    });
    return body;
}

// Staged files lie side by side without subfolders: "bin/tool" is staged as "tool".
std::string stagedName(std::string_view relative) {
    return std::string(std::filesystem::path(relative).filename().string());
}

} // namespace

bool isAllowedUpdateUrl(std::string_view url) { return isHttpsOrLoopbackHttp(url); }

bool verifyUpdateSignature(std::string_view bytes, std::string_view signature,
                           std::string_view publicKeyHex) {
    const auto key = fromHex(publicKeyHex);
    // The length is checked first, so a key that is not hex or not 32 bytes long fails like a
    // wrong signature.
    if (!key || key->size() != kEd25519KeyBytes) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> publicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(key->data()), key->size()),
        EVP_PKEY_free);
    if (!publicKey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    // No digest is named because Ed25519 does its own hashing. It also needs the whole message in
    // one call, hence the single EVP_DigestVerify below.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr,
                                         publicKey.get()) != 1) {
        return false;
    }
    // Only 1 means a match; 0 is a mismatch and a negative value an error, and both give false.
    // The signature is taken as raw bytes, not hex.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size()) == 1;
}

// Parts compare as numbers, so 1.10 is newer than 1.9, and when one version begins with the other
// the longer is newer. An unreadable candidate is never newer, while an unreadable running version
// counts as 0.
bool isNewerVersion(std::string_view candidate, std::string_view running) {
    const auto next = versionParts(candidate);
    if (next.empty()) return false;
    auto current = versionParts(running);
    if (current.empty()) current = {0};
    return std::lexicographical_compare(current.begin(), current.end(), next.begin(), next.end());
}

UpdateResult<UpdateFeed> parseUpdateFeed(std::string_view bytes) {
    Json value;
    try {
        value = Json::parse(bytes);
    } catch (const Json::exception& error) {
        return std::unexpected(failure(kUpdateUnverifiedText, error.what()));
    }
    const auto* version = jsonText(value, "version");
    const auto* files = jsonObject(jsonMember(value, "files"));
    if (version == nullptr || files == nullptr) {
        return std::unexpected(failure(kUpdateUnverifiedText, "the feed lacks version or files"));
    }
    UpdateFeed feed{*version, {}};
    // Exactly two entries, together with finding both known paths below, proves that the feed
    // lists no other path.
    if (files->size() != 2) {
        return std::unexpected(failure(kUpdateUnverifiedText, "the feed must list both programs"));
    }
    // This order, application before engine, carries through to the download and the renames,
    // whatever the order in the feed.
    for (const auto path : {kUpdatedApplication, kUpdatedEngine}) {
        const auto found = files->find(std::string(path));
        if (found == files->end()) {
            return std::unexpected(failure(kUpdateUnverifiedText, "the feed lists another path"));
        }
        const auto* url = jsonText(found->second, "url");
        const auto size = jsonInteger(found->second, "size");
        const auto* sha256 = jsonText(found->second, "sha256");
        // The sign is checked here because the size becomes unsigned below, where -1 would turn
        // into an enormous limit.
        if (url == nullptr || !size || *size < 0 || sha256 == nullptr || !isLowerHex(*sha256, 64) ||
            !isAllowedUpdateUrl(*url)) {
            return std::unexpected(
                failure(kUpdateUnverifiedText, "a file entry is malformed: " + std::string(path)));
        }
        feed.files.push_back({std::string(path), *url, static_cast<std::uint64_t>(*size), *sha256});
    }
    return feed;
}

UpdateFetch defaultUpdateFetch() {
    return [](const std::string& url, std::uint64_t maxBytes,
              const std::function<bool(std::string_view)>& sink) {
        static std::once_flag once;
        // curl's global setup has to run once per process before any transfer; call_once holds
        // back other threads until it is done.
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        if (!isAllowedUpdateUrl(url)) return false;
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
        if (!curl) return false;
        struct Sink {
            const std::function<bool(std::string_view)>* sink;
            std::uint64_t received = 0;
            std::uint64_t maxBytes = 0;
        } state{&sink, 0, maxBytes};
        // The plus turns the lambda into a plain function pointer, which the variadic
        // curl_easy_setopt needs. Returning fewer bytes than were offered makes curl abort the
        // transfer.
        const auto write = +[](char* data, std::size_t size, std::size_t count, void* user) {
            auto* s = static_cast<Sink*>(user);
            const auto bytes = size * count;
            s->received += bytes;
            // Counts the bytes that really arrive, so the limit holds even when the server
            // announces no size. Exactly maxBytes passes; a chunk that crosses the limit never
            // reaches the sink.
            if (s->received > s->maxBytes) return std::size_t{0};
            return (*s->sink)(std::string_view(data, bytes)) ? bytes : std::size_t{0};
        };
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
        // A redirect may only lead to another https address.
        curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, kMaxRedirects);
        // Without this the body of a 404 page would be delivered as if it were the requested file.
        curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
        // Keeps curl from using signals for timeouts, which is unsafe in a program with several
        // threads.
        curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
        // Together with the limit of 1 byte per second, this gives up after 60 seconds of near
        // silence. There is no limit on the total time, so a slow but steady download can finish.
        curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStalledSeconds);
        // Refuses early when the announced size is too large. The min keeps a limit above the
        // signed 64-bit range from turning negative in the cast.
        curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(std::min<std::uint64_t>(maxBytes, INT64_MAX)));
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, write);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &state);
        return curl_easy_perform(curl.get()) == CURLE_OK;
    };
}

SoftwareUpdate::SoftwareUpdate(UpdateConfiguration configuration, UpdateFetch fetch)
    : configuration_(std::move(configuration)), fetch_(std::move(fetch)) {}

bool SoftwareUpdate::allowsAutomaticUpdates() const {
    if (!available() || configuration_.installPrefix.empty()) return false;
    for (const auto relative : {kUpdatedApplication, kUpdatedEngine}) {
        const auto folder =
            (std::filesystem::path(configuration_.installPrefix) / relative).parent_path();
        // The folder's permission is what counts, not the file's: linking a backup and renaming
        // over a program both change folder entries.
        if (::access(folder.c_str(), W_OK) != 0) return false;
    }
    return true;
}

UpdateResult<UpdateFeed> SoftwareUpdate::check() const {
    if (!available()) return std::unexpected(failure(kUpdatesUnavailableText, "no public key"));
    const auto& url = configuration_.feedUrl;
    if (!isAllowedUpdateUrl(url)) {
        return std::unexpected(failure(kUpdateUnverifiedText, "the feed address is not https"));
    }
    bool ok = false;
    const auto feedBytes = fetchWhole(fetch_, url, kMaxUpdateFeedBytes, ok);
    if (!ok) return std::unexpected(failure(kUpdateUnreachableText, "the feed could not be read"));
    // The signature covers the feed's bytes exactly as received, so they must reach the
    // verification unaltered. `ok` is reused here; the feed's own result has already been checked.
    const auto signature = fetchWhole(fetch_, url + ".sig", kMaxUpdateSignatureBytes, ok);
    // Nothing in the feed is looked at before its signature has been checked.
    if (!ok || !verifyUpdateSignature(feedBytes, signature, configuration_.publicKeyHex)) {
        return std::unexpected(failure(kUpdateUnverifiedText, "the feed's signature is not valid"));
    }
    auto feed = parseUpdateFeed(feedBytes);
    if (!feed) return feed;
    // A result with a value therefore always means a newer version is offered.
    if (!isNewerVersion(feed->version, configuration_.runningVersion)) {
        return std::unexpected(failure(kUpdateUpToDateText, "offered " + feed->version));
    }
    return feed;
}

UpdateResult<StagedUpdate> SoftwareUpdate::download(const UpdateFeed& feed) const {
    namespace fs = std::filesystem;
    // Staging under the install prefix lets install use rename, which cannot cross file systems.
    // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
    // afterwards.
    std::string pattern = configuration_.installPrefix + "/.vavevivcode-update-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(failure(kUpdateInstallFailedText, std::strerror(errno)));
    }
    StagedUpdate staged{feed.version, pattern, {}};
    // Every failure after the folder exists goes through here, so no half-filled staging folder is
    // handed back. The message is the same for each cause; only the detail tells them apart.
    const auto abandon = [&](std::string detail) {
        std::error_code ignored;
        fs::remove_all(staged.folder, ignored);
        return std::unexpected(failure(kUpdateUnverifiedText, std::move(detail)));
    };
    for (const auto& file : feed.files) {
        const auto target = staged.folder + "/" + stagedName(file.path);
        // O_EXCL makes a second entry with the same last path component fail instead of
        // overwriting the first. Mode 0600 leaves the file without execute permission during the
        // download.
        const int fd = ::open(target.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0) return abandon("cannot create " + target);
        DigestContext digest;
        std::uint64_t written = 0;
        bool writeFailed = false;
        const bool fetched = fetch_(file.url, file.size, [&](std::string_view chunk) {
            // The digest must take the chunk before the write loop, which shortens it until it is
            // empty.
            digest.update(chunk);
            written += chunk.size();
            while (!chunk.empty()) {
                // A write may take only part: of 10000 bytes it may accept 4096, leaving 5904 for
                // the next round.
                const auto done = ::write(fd, chunk.data(), chunk.size());
                if (done < 0 && errno == EINTR) continue;
                if (done <= 0) {
                    writeFailed = true;
                    return false;
                }
                chunk.remove_prefix(static_cast<std::size_t>(done));
            }
            return true;
        });
        // Puts the data on disk before install renames the file into place, so a crash after the
        // rename does not leave a program with missing content. It runs after a failed fetch too,
        // and the close follows on every path.
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        if (!fetched || writeFailed || !synced) return abandon("download failed: " + file.url);
        // The fetch limit only stops a file that is too long; comparing the count also catches one
        // that ended early.
        if (written != file.size || digest.hex() != file.sha256) {
            return abandon("size or SHA-256 differs: " + file.path);
        }
        // Executable only once it is known to be the signed program.
        if (::chmod(target.c_str(), 0755) != 0) return abandon("chmod failed");
        staged.files.emplace_back(target, configuration_.installPrefix + "/" + file.path);
    }
    return staged;
}

// Works in two passes: first every installed program gets a backup, then the new ones are renamed
// in. Nothing installed changes until all backups exist. `rename` replaces only the forward moves;
// undoing them calls the system directly.
UpdateResult<void> SoftwareUpdate::install(const StagedUpdate& staged, const Rename& rename) const {
    const auto move = [&](const std::string& from, const std::string& to) {
        return rename ? rename(from.c_str(), to.c_str()) : ::rename(from.c_str(), to.c_str());
    };
    struct Step {
        std::string staged, installed, backup;
        // Tells the undo loop whether to put a backup back or to remove a program that was not
        // there before.
        bool hadInstalled = false;
    };
    std::vector<Step> steps;
    for (const auto& [from, to] : staged.files) {
        // For "/opt/x/tool" the backup is "/opt/x/tool.previous". One left from an earlier run is
        // removed first, because link refuses a name that exists.
        Step step{from, to, to + ".previous", false};
        ::unlink(step.backup.c_str());
        // A hard link keeps the old program while the new one is renamed over its name.
        if (::link(step.installed.c_str(), step.backup.c_str()) == 0) {
            // ENOENT, handled by the next test, means there is no program to keep yet, and the
            // step goes on without a backup.
            step.hadInstalled = true;
        } else if (errno != ENOENT) {
            for (const auto& done : steps) ::unlink(done.backup.c_str());
            return std::unexpected(failure(kUpdateInstallFailedText, "cannot keep " + to));
        }
        steps.push_back(std::move(step));
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        // rename swaps the name in one step, so at any moment it leads to either the old or the
        // new program. A copy that is already running keeps the old file.
        if (move(steps[i].staged, steps[i].installed) == 0) continue;
        const auto detail = "rename failed: " + steps[i].installed;
        // Undoes only the steps before `i`, since a failed rename leaves its target as it was. If
        // the second of two fails, i is 1 and only step 0 is put back.
        for (std::size_t j = 0; j < i; ++j) {
            if (steps[j].hadInstalled) {
                ::rename(steps[j].backup.c_str(), steps[j].installed.c_str());
            } else {
                ::unlink(steps[j].installed.c_str());
            }
        }
        // Backups already renamed back are gone, so this clears those of the failed step and any
        // after it.
        for (const auto& step : steps) ::unlink(step.backup.c_str());
        std::error_code ignored;
        std::filesystem::remove_all(staged.folder, ignored);
        return std::unexpected(failure(kUpdateInstallFailedText, detail));
    }
    // Backups go only after every rename has succeeded; until then they are the way back.
    for (const auto& step : steps) ::unlink(step.backup.c_str());
    std::error_code ignored;
    std::filesystem::remove_all(staged.folder, ignored);
    return {};
}

} // namespace vaveviv::core
