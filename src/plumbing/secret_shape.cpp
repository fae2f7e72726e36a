#include "plumbing/secret_shape.hpp"

#include <cstddef>

namespace dz::plumbing {

bool has_aws_secret_key_shape(std::string_view value) {
    constexpr std::size_t kAwsSecretKeyLength = 40;
    if (value.size() != kAwsSecretKeyLength) return false;
    // An absolute path of that length passes; a key that happens to start with "/" (one in
    // 64) is still caught when it holds a "+" anywhere.
    if (value.starts_with('/') && value.find('+') == std::string_view::npos) return false;
    bool upper = false;
    bool lower = false;
    bool digit = false;
    for (const char c : value) {
        if (c >= 'A' && c <= 'Z') {
            upper = true;
        } else if (c >= 'a' && c <= 'z') {
            lower = true;
        } else if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '/' && c != '+') {
            return false;
        }
    }
    return upper && lower && digit;
}

} // namespace dz::plumbing
