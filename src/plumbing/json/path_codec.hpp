#pragma once
// File-system paths in records: written as their text, read from a string (anything else
// fails expecting "path string"). Whether a path's bytes are valid UTF-8 is for the record's
// writer to check before writing, since a writer of text cannot fail.

#include <filesystem>

#include "plumbing/json/codec.hpp"

namespace dz::plumbing::json {

template <>
struct Codec<std::filesystem::path> {
    static Status read(Reader& r, std::filesystem::path& out) {
        if (r.peek() != '"') return std::unexpected(r.invalid_type("path string"));
        auto s = DZ_TRY(r.read_string());
        out = std::filesystem::path(std::move(s));
        return {};
    }
    static void write(Writer& w, const std::filesystem::path& p) { w.string(p.native()); }
};

} // namespace dz::plumbing::json
