#include "plumbing/vision_and_dom_images.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "plumbing/number_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::vision_and_dom {

namespace {

using nlohmann::json;

constexpr std::size_t kPngHeaderBytes = 24;
constexpr std::size_t kGifHeaderBytes = 10;
constexpr std::size_t kBmpHeaderBytes = 26;
constexpr std::size_t kBmpBitDepthBytes = 30;
constexpr std::size_t kWebpHeaderBytes = 30;
constexpr std::size_t kJpegMinBytes = 4;
constexpr std::size_t kJpegScanBytes = 11;
constexpr std::uint32_t kSvgFallbackWidth = 800;
constexpr std::uint32_t kSvgFallbackHeight = 600;
constexpr std::uint32_t kTileSide = 512;
constexpr std::uint64_t kTokensPerTile = 170;
constexpr std::uint64_t kBaseTokens = 85;
constexpr std::size_t kBmpHeaderSize = 54;
constexpr std::uint32_t kBmpPixelsPerMetre = 2835;

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kGifControlExtension = "\x21\xf9\x04";
constexpr std::string_view kUnrecognized =
    "Unrecognized binary image header (expected PNG, JPEG, GIF, WebP, BMP, or SVG)";

std::uint8_t byte_at(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }

std::uint32_t be32(std::string_view b, std::size_t i) {
    return (std::uint32_t{byte_at(b, i)} << 24) | (std::uint32_t{byte_at(b, i + 1)} << 16) |
           (std::uint32_t{byte_at(b, i + 2)} << 8) | std::uint32_t{byte_at(b, i + 3)};
}
std::uint32_t be16(std::string_view b, std::size_t i) {
    return (std::uint32_t{byte_at(b, i)} << 8) | std::uint32_t{byte_at(b, i + 1)};
}
std::uint32_t le16(std::string_view b, std::size_t i) {
    return std::uint32_t{byte_at(b, i)} | (std::uint32_t{byte_at(b, i + 1)} << 8);
}
std::uint32_t le24(std::string_view b, std::size_t i) {
    return le16(b, i) | (std::uint32_t{byte_at(b, i + 2)} << 16);
}
std::uint32_t le32(std::string_view b, std::size_t i) {
    return le24(b, i) | (std::uint32_t{byte_at(b, i + 3)} << 24);
}
// |signed 32-bit little-endian|; the absolute value of INT32_MIN still fits.
std::uint32_t abs_le32(std::string_view b, std::size_t i) {
    const auto value = static_cast<std::int64_t>(static_cast<std::int32_t>(le32(b, i)));
    return static_cast<std::uint32_t>(value < 0 ? -value : value);
}

ImageFacts facts_of(std::string_view format, std::string_view mime, std::string_view bytes) {
    ImageFacts f;
    f.format = format;
    f.mime_type = mime;
    f.byte_size = bytes.size();
    f.bit_depth = 8;
    return f;
}

std::optional<ImageFacts> read_png(std::string_view b) {
    if (b.size() < kPngHeaderBytes || !b.starts_with(kPngSignature)) return std::nullopt;
    auto f = facts_of("png", "image/png", b);
    f.width = be32(b, 16);
    f.height = be32(b, 20);
    f.bit_depth = b.size() > 24 ? byte_at(b, 24) : 8;
    const std::uint8_t colour_type = b.size() > 25 ? byte_at(b, 25) : 6;
    f.has_alpha = colour_type == 4 || colour_type == 6;
    return f;
}

std::optional<ImageFacts> read_gif(std::string_view b) {
    if (b.size() < kGifHeaderBytes || !(b.starts_with("GIF87a") || b.starts_with("GIF89a"))) return std::nullopt;
    auto f = facts_of("gif", "image/gif", b);
    f.width = le16(b, 6);
    f.height = le16(b, 8);
    std::size_t frames = 0;
    for (auto at = b.find(kGifControlExtension); at != std::string_view::npos;
         at = b.find(kGifControlExtension, at + 1))
        ++frames;
    f.animated = frames > 1;
    f.has_alpha = true;
    return f;
}

std::optional<ImageFacts> read_bmp(std::string_view b) {
    if (b.size() < kBmpHeaderBytes || !b.starts_with("BM")) return std::nullopt;
    auto f = facts_of("bmp", "image/bmp", b);
    f.width = abs_le32(b, 18);
    f.height = abs_le32(b, 22);
    f.bit_depth = b.size() >= kBmpBitDepthBytes ? byte_at(b, 28) : 24;
    f.has_alpha = f.bit_depth == 32;
    return f;
}

std::optional<ImageFacts> read_webp(std::string_view b) {
    if (b.size() < kWebpHeaderBytes || b.substr(0, 4) != "RIFF" || b.substr(8, 4) != "WEBP") return std::nullopt;
    auto f = facts_of("webp", "image/webp", b);
    const auto tag = b.substr(12, 4);
    if (tag == "VP8X") {
        f.width = 1 + le24(b, 24);
        f.height = 1 + le24(b, 27);
        f.has_alpha = (byte_at(b, 20) & 16) != 0;
    } else if (tag == "VP8L") {
        const std::uint32_t b21 = byte_at(b, 21), b22 = byte_at(b, 22), b23 = byte_at(b, 23), b24 = byte_at(b, 24);
        f.width = 1 + (b21 + 256 * (b22 & 63));
        f.height = 1 + ((b22 >> 6) + 4 * b23 + 1024 * (b24 & 15));
        f.has_alpha = (b24 & 16) != 0;
    } else if (tag == "VP8 ") {
        f.width = le16(b, 26) & 16383;
        f.height = le16(b, 28) & 16383;
    }
    return f;
}

std::optional<ImageFacts> read_jpeg(std::string_view b) {
    if (b.size() < kJpegMinBytes || byte_at(b, 0) != 255 || byte_at(b, 1) != 216) return std::nullopt;
    auto f = facts_of("jpeg", "image/jpeg", b);
    if (b.size() < kJpegScanBytes) return f;
    const std::size_t n = b.size();
    // Every move checks that a marker and its length could still follow.
    const auto can_move_to = [n](std::size_t next) { return next + 8 < n; };
    std::size_t pos = 2;
    while (pos < n) {
        if (byte_at(b, pos) != 255) {
            if (!can_move_to(pos + 1)) break;
            ++pos;
            continue;
        }
        std::size_t k = pos + 1;
        while (k < n && byte_at(b, k) == 255) ++k;
        if (k >= n) break;
        const std::uint8_t marker = byte_at(b, k);
        if (marker == 216 || marker == 217 || (marker >= 208 && marker <= 215)) {
            if (!can_move_to(k + 1)) break;
            pos = k + 1;
            continue;
        }
        if (k + 2 >= n) break;
        const std::uint32_t length = be16(b, k + 1);
        if ((marker == 192 || marker == 193 || marker == 194) && k + 7 < n) {
            f.bit_depth = byte_at(b, k + 3);
            f.height = be16(b, k + 4);
            f.width = be16(b, k + 6);
            return f;
        }
        if (length < 2) break;
        if (!can_move_to(k + 1 + length)) break;
        pos = k + 1 + length;
    }
    return f;
}

std::uint32_t view_box_side(double v) {
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return static_cast<std::uint32_t>(v);
}

std::optional<ImageFacts> read_svg(std::string_view b) {
    const std::string decoded = utf8::decode_lossy(b.substr(0, std::min(b.size(), kSvgSniffBytes)));
    const std::string_view prefix = utf8::trim_start(decoded);
    const bool is_svg = prefix.starts_with("<svg") ||
                        (prefix.starts_with("<?xml") && prefix.find("<svg") != std::string_view::npos);
    if (!is_svg) return std::nullopt;
    auto f = facts_of("svg", "image/svg+xml", b);
    f.has_alpha = true;
    f.width = kSvgFallbackWidth;
    f.height = kSvgFallbackHeight;
    const auto width = svg_dimension_attribute(prefix, "width");
    const auto height = svg_dimension_attribute(prefix, "height");
    if (width && height) {
        f.width = *width;
        f.height = *height;
        return f;
    }
    constexpr std::string_view kViewBox = "viewBox=\"";
    const auto at = prefix.find(kViewBox);
    if (at == std::string_view::npos) return f;
    const auto start = at + kViewBox.size();
    const auto close = prefix.find('"', start);
    if (close == std::string_view::npos) return f;
    const auto numbers = view_box_numbers(prefix.substr(start, close - start));
    if (numbers.size() != 4) return f;
    f.width = view_box_side(numbers[2]);
    f.height = view_box_side(numbers[3]);
    return f;
}

bool is_attribute_boundary(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

} // namespace

Result<json> decode_image_metadata(std::string_view bytes) {
    if (bytes.empty()) return std::unexpected(Error::text("Empty image buffer"));
    if (bytes.size() > kImageByteBudget)
        return std::unexpected(Error::text(fmt::format("Image exceeds max budget of {} bytes", kImageByteBudget)));
    for (auto reader : {read_png, read_gif, read_bmp, read_webp, read_jpeg, read_svg})
        if (auto facts = reader(bytes)) return image_metadata_json(*facts);
    return std::unexpected(Error::text(std::string(kUnrecognized)));
}

std::uint64_t estimate_vision_tokens(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t w = std::max<std::uint32_t>(width, 1);
    const std::uint64_t h = std::max<std::uint32_t>(height, 1);
    const std::uint64_t across = (w + kTileSide - 1) / kTileSide;
    const std::uint64_t down = (h + kTileSide - 1) / kTileSide;
    return across * down * kTokensPerTile + kBaseTokens;
}

json image_metadata_json(const ImageFacts& facts) {
    std::string aspect = "0:0";
    if (facts.width != 0 && facts.height != 0) {
        const std::uint32_t divisor = std::gcd(facts.width, facts.height);
        aspect = fmt::format("{}:{}", facts.width / divisor, facts.height / divisor);
    }
    const double megapixels =
        std::round(static_cast<double>(facts.width) * static_cast<double>(facts.height) / 1000000.0 * 1000.0) / 1000.0;
    return json{
        {"animated", facts.animated},
        {"aspectRatio", aspect},
        {"bitDepth", facts.bit_depth},
        {"byteSize", facts.byte_size},
        {"estimatedVisionTokens", estimate_vision_tokens(facts.width, facts.height)},
        {"format", facts.format},
        {"hasAlpha", facts.has_alpha},
        {"height", facts.height},
        {"megapixels", megapixels},
        {"mimeType", facts.mime_type},
        {"width", facts.width},
    };
}

std::optional<std::uint32_t> svg_dimension_attribute(std::string_view text, std::string_view name) {
    const std::string pattern = std::string(name) + "=\"";
    std::size_t at = text.find(pattern);
    while (at != std::string_view::npos && at != 0 && !is_attribute_boundary(text[at - 1]))
        at = text.find(pattern, at + 1);
    if (at == std::string_view::npos) return std::nullopt;
    const auto start = at + pattern.size();
    const auto close = text.find('"', start);
    if (close == std::string_view::npos) return std::nullopt;
    const auto value = text.substr(start, close - start);
    std::size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    const auto number = parse_unsigned_decimal(value.substr(0, digits));
    if (!number || *number > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(*number);
}

std::vector<double> view_box_numbers(std::string_view value) {
    std::vector<double> numbers;
    std::size_t piece_start = 0;
    std::size_t at = 0;
    const auto take = [&](std::size_t end) {
        if (end > piece_start)
            if (auto n = parse_float_decimal(value.substr(piece_start, end - piece_start))) numbers.push_back(*n);
    };
    while (at < value.size()) {
        const auto step = utf8::decode_at(value, at);
        if (value[at] == ',' || (step.valid && utf8::is_white_space(step.code_point))) {
            take(at);
            piece_start = at + step.length;
        }
        at += step.length;
    }
    take(value.size());
    return numbers;
}

std::string generate_synthetic_bmp(std::uint32_t width, std::uint32_t height, std::uint8_t red,
                                   std::uint8_t green, std::uint8_t blue) {
    const std::uint32_t w = std::clamp<std::uint32_t>(width, 1, kMaxBmpSide);
    const std::uint32_t h = std::clamp<std::uint32_t>(height, 1, kMaxBmpSide);
    const std::uint32_t row = (3 * w + 3) / 4 * 4;
    const std::uint32_t pixel_bytes = row * h;
    const std::uint32_t file_size = static_cast<std::uint32_t>(kBmpHeaderSize) + pixel_bytes;

    std::string out;
    out.reserve(file_size);
    const auto put16 = [&out](std::uint32_t v) {
        out.push_back(static_cast<char>(v & 0xff));
        out.push_back(static_cast<char>((v >> 8) & 0xff));
    };
    const auto put32 = [&](std::uint32_t v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    out += "BM";
    put32(file_size);
    put32(0);
    put32(static_cast<std::uint32_t>(kBmpHeaderSize));
    put32(40);
    put32(w);
    put32(h);
    put16(1);
    put16(24);
    put32(0);
    put32(pixel_bytes);
    put32(kBmpPixelsPerMetre);
    put32(kBmpPixelsPerMetre);
    put32(0);
    put32(0);

    std::string pixel_row;
    pixel_row.reserve(row);
    for (std::uint32_t x = 0; x < w; ++x) {
        pixel_row.push_back(static_cast<char>(blue));
        pixel_row.push_back(static_cast<char>(green));
        pixel_row.push_back(static_cast<char>(red));
    }
    pixel_row.resize(row, '\0');
    for (std::uint32_t y = 0; y < h; ++y) out += pixel_row;
    return out;
}

std::string generate_synthetic_svg(std::uint32_t width, std::uint32_t height, std::string_view caption) {
    std::string kept;
    for (char c : utf8::decode_lossy(caption))
        if (c != '"' && c != '&' && c != '<' && c != '>') kept.push_back(c);
    std::string_view shown = utf8::truncate_to_chars(kept, kMaxSvgCaptionChars);
    if (shown.empty()) shown = kDefaultSvgCaption;
    const std::uint32_t w = std::max(width, kMinSvgSide);
    const std::uint32_t h = std::max(height, kMinSvgSide);
    return fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}\" height=\"{1}\" viewBox=\"0 0 {0} {1}\">"
        "<rect width=\"100%\" height=\"100%\" fill=\"#0f172a\"/>"
        "<text x=\"50%\" y=\"50%\" dominant-baseline=\"middle\" text-anchor=\"middle\" fill=\"#38bdf8\" "
        "font-family=\"monospace\" font-size=\"20\">{2}</text></svg>",
        w, h, shown);
}

} // namespace dz::plumbing::vision_and_dom
