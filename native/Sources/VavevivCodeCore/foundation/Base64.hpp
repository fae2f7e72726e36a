#pragma once
// Strict standard base64 (RFC 4648 alphabet with "=" padding): what the engine sends for bytes.

#include <string>
#include <string_view>

namespace vaveviv::core {

// Appends the bytes `text` encodes to `out`. False, with `out` cut back to its old length, for
// anything but canonical standard base64: a length that is not a multiple of four, a character
// outside the alphabet (line breaks included), misplaced padding, or padding bits that are set.
bool appendBase64Decoded(std::string_view text, std::string& out);

} // namespace vaveviv::core
