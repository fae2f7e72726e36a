/*
 * Holds the parts of the codecs that need no template: the error texts, the scalar readers and the
 * one integer reader that every width shares. The readers look at the next character before
 * consuming anything, so a value of another kind is reported against the expected type name
 * instead of as a malformed number.
 */
#include "plumbing/json/codec.hpp"
#include "plumbing/json/value.hpp"

namespace dz::plumbing::json {

std::string expected_variants(const std::string_view* names, std::size_t count) {
    auto tick = [](std::string_view s) { return "`" + std::string(s) + "`"; };
    if (count == 0) return "no variants";
    if (count == 1) return tick(names[0]);
    if (count == 2) return tick(names[0]) + " or " + tick(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += ", ";
        out += tick(names[i]);
    }
    return out;
}

JsonError unknown_variant(const Reader& r, std::string_view found, const std::string_view* names,
                          std::size_t count) {
    return r.error("unknown variant `" + std::string(found) + "`, expected " + expected_variants(names, count));
}

JsonError invalid_length(const Reader& r, std::size_t found, std::string_view expected) {
    return r.error("invalid length " + std::to_string(found) + ", expected " + std::string(expected));
}

JsonError missing_field(const Reader& r, std::string_view key) {
    return r.error("missing field `" + std::string(key) + "`");
}

JsonError duplicate_field(const Reader& r, std::string_view key) {
    return r.error("duplicate field `" + std::string(key) + "`");
}

Status Codec<bool>::read(Reader& r, bool& out) {
    // The result is assigned only after the read succeeded, so a failure leaves the caller's value
    // as it was.
    auto b = DZ_TRY(r.read_bool());
    out = b;
    return {};
}

Status Codec<std::string>::read(Reader& r, std::string& out) {
    auto s = DZ_TRY(r.read_string());
    out = std::move(s);
    return {};
}

Status Codec<double>::read(Reader& r, double& out) {
    auto c = r.peek();
    if (!c || !(*c == '-' || (*c >= '0' && *c <= '9'))) return std::unexpected(r.invalid_type("f64"));
    auto n = DZ_TRY(r.read_number());
    // An integer text is accepted for a floating-point target: 3 becomes 3.0, and integers beyond
    // 2^53 may be rounded.
    switch (n.kind) {
    case Number::Kind::U64: out = static_cast<double>(n.u); break;
    case Number::Kind::I64: out = static_cast<double>(n.i); break;
    case Number::Kind::F64: out = n.f; break;
    }
    return {};
}

Status Codec<float>::read(Reader& r, float& out) {
    auto c = r.peek();
    // Tested here as well as in the double codec, because the error must name f32, not f64.
    if (!c || !(*c == '-' || (*c >= '0' && *c <= '9'))) return std::unexpected(r.invalid_type("f32"));
    double d = 0;
    DZ_TRY(Codec<double>::read(r, d));
    out = static_cast<float>(d);
    return {};
}

Status Codec<nlohmann::json>::read(Reader& r, nlohmann::json& out) {
    auto v = DZ_TRY(read_value(r));
    out = std::move(v);
    return {};
}

// The range comes from the caller, so for u8 (0 to 255) 300 fails the max test, -1 fails because
// the type is unsigned, and 10.0 is refused as a type error even though it is whole. On success
// both outputs are set, and the caller takes the one that fits its signedness.
Status read_integer(Reader& r, std::int64_t min, std::uint64_t max, bool is_signed, std::string_view name,
                    std::uint64_t& out_u, std::int64_t& out_i) {
    auto c = r.peek();
    if (!c || !(*c == '-' || (*c >= '0' && *c <= '9'))) return std::unexpected(r.invalid_type(name));
    auto n = DZ_TRY(r.read_number());
    switch (n.kind) {
    case Number::Kind::F64:
        return std::unexpected(
            r.error("invalid type: " + n.describe() + ", expected " + std::string(name)));
    case Number::Kind::U64:
        if (n.u > max) return std::unexpected(r.invalid_value(n.describe(), name));
        out_u = n.u;
        // For a signed target max is at most the largest int64, so this conversion keeps the
        // value; an unsigned target reads out_u instead.
        out_i = static_cast<std::int64_t>(n.u);
        return {};
    case Number::Kind::I64:
        if (!is_signed || n.i < min) return std::unexpected(r.invalid_value(n.describe(), name));
        out_i = n.i;
        out_u = static_cast<std::uint64_t>(n.i);
        return {};
    }
    return {};
}

} // namespace dz::plumbing::json
