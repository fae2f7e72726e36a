/*
 * Makes and checks UUIDs, hashes bytes, and brings folder paths to one spelling so that they can
 * be compared as texts. The two folder functions work only from the environment map they are given
 * and do not touch the disk, while the path normaliser reads the file system and may need the
 * current folder.
 */
#include "VavevivCodeCore/foundation/Identity.hpp"

#include <sys/random.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include <openssl/evp.h>

namespace vaveviv::core {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A relative value counts as unset, so callers see an empty text and use their default below the
// home folder.
std::string absoluteVariable(const Environment& environment, std::string_view name) {
    const auto* value = nonEmptyVariable(environment, name);
    if (value != nullptr && value->starts_with('/')) return *value;
    return {};
}

std::string home(const Environment& environment) {
    const auto* value = nonEmptyVariable(environment, "HOME");
    return value != nullptr ? *value : std::string();
}

} // namespace

std::string makeUuid() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // adds up what arrived and asks for the rest.
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) filled += static_cast<std::size_t>(got);
    }
    // The high half of byte 6 becomes 4, the version of a random UUID, and the top two bits of
    // byte 8 become 10, the standard variant. A byte 0xFF turns into 0x4F in the first case and
    // 0xBF in the second.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 land at text positions 8, 13, 18 and 23, the ones
        // isUuid checks.
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(kUpperHex[bytes[i] >> 4]);
        out.push_back(kUpperHex[bytes[i] & 0x0F]);
    }
    return out;
}

bool isUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHexDigit(text[i])) return false;
    }
    return true;
}

std::string normalizedFolderPath(std::string_view path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path value(path);
    if (value.is_relative()) value = fs::current_path(error) / value;
    // The part of the path that exists has its links resolved; the rest is only tidied as text.
    // When the file system reports an error, the whole path is tidied as text instead.
    auto resolved = fs::weakly_canonical(value, error);
    if (error) resolved = value.lexically_normal();
    auto text = resolved.lexically_normal().string();
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    return text;
}

std::string sha256Hex(std::string_view bytes) {
    // The buffer fits any OpenSSL digest; `length` then says how many bytes SHA-256 filled, which
    // is 32.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kLowerHex[digest[i] >> 4]);
        out.push_back(kLowerHex[digest[i] & 0x0F]);
    }
    return out;
}

std::string applicationSupportFolder(const Environment& environment) {
    auto data = absoluteVariable(environment, "XDG_DATA_HOME");
    if (!data.empty()) return data;
    return home(environment) + "/.local/share";
}

std::string settingsFolder(const Environment& environment) {
    auto config = absoluteVariable(environment, "XDG_CONFIG_HOME");
    if (config.empty()) config = home(environment) + "/.config";
    return config + "/VavevivCode";
}

} // namespace vaveviv::core
