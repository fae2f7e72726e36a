#include "VavevivCodeCore/project_run/PreviewAddress.hpp"

#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/foundation/WebLink.hpp"

namespace vaveviv::core {

namespace {

bool isAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isAddressHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Unreserved, sub-delims, ":", "@", "/" and "?": what a path, query or fragment may hold
// besides escapes. "[" and "]" belong to the host only.
bool isTailCharacter(char c) {
    if (isAsciiLetterOrDigit(c)) return true;
    return std::string_view("-._~!$&'()*+,;=:@/?").find(c) != std::string_view::npos;
}

// Path, query and fragment: allowed characters, escapes of two hex digits, at most one "#".
bool validTail(std::string_view tail) {
    bool inFragment = false;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        if (c == '%') {
            if (i + 2 >= tail.size() || !isAddressHexDigit(tail[i + 1]) || !isAddressHexDigit(tail[i + 2]))
                return false;
            i += 2;
        } else if (c == '#') {
            if (inFragment) return false;
            inFragment = true;
        } else if (!isTailCharacter(c)) {
            return false;
        }
    }
    return true;
}

} // namespace

std::optional<std::string> previewURL(std::string_view text) {
    // The scheme and host compare exactly: the address goes on unchanged, and a web view that
    // lower-cases it must reach the same host this gate saw.
    if (!text.starts_with("http://") && !text.starts_with("https://")) return std::nullopt;
    const auto address = splitWebAddress(text);
    if (!address || address->hasUserInfo) return std::nullopt;
    if (!address->isLoopback() || address->host != lowercased(address->host)) return std::nullopt;
    if (address->port == 0) return std::nullopt;
    if (!validTail(address->rest)) return std::nullopt;
    return std::string(text);
}

} // namespace vaveviv::core
