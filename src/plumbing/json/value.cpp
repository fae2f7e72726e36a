/*
 * Turns JSON text into nlohmann trees and trees back into text. read_value picks a branch from the
 * peeked byte and calls itself for members and elements, while the Reader keeps the position and
 * nesting level, so its depth limit also bounds this recursion. parse_value wraps that for a
 * complete text, and to_compact and to_indented pass a tree to a Writer.
 */
#include "plumbing/json/value.hpp"

#include "plumbing/result.hpp"

namespace dz::plumbing::json {

std::expected<nlohmann::json, JsonError> read_value(Reader& r) {
    auto c = r.peek();
    if (!c) return std::unexpected(r.error("EOF while parsing a value"));
    switch (*c) {
    case '{': {
        DZ_TRY(r.begin_object());
        nlohmann::json obj = nlohmann::json::object();
        // `first` is false from the second round on, when a comma or the closing bracket has to
        // come before another key.
        for (bool first = true;; first = false) {
            auto key = DZ_TRY(r.next_key(first));
            if (!key) return obj;
            auto item = DZ_TRY(read_value(r));
            obj[std::move(*key)] = std::move(item);
        }
    }
    case '[': {
        DZ_TRY(r.begin_array());
        nlohmann::json arr = nlohmann::json::array();
        for (bool first = true;; first = false) {
            auto more = DZ_TRY(r.next_element(first));
            if (!more) return arr;
            auto item = DZ_TRY(read_value(r));
            arr.push_back(std::move(item));
        }
    }
    case '"': {
        auto s = DZ_TRY(r.read_string());
        return nlohmann::json(std::move(s));
    }
    case 't':
    case 'f': {
        auto b = DZ_TRY(r.read_bool());
        return nlohmann::json(b);
    }
    case 'n': {
        DZ_TRY(r.read_null());
        return nlohmann::json(nullptr);
    }
    default: break;
    }
    if (*c == '-' || (*c >= '0' && *c <= '9')) {
        auto n = DZ_TRY(r.read_number());
        switch (n.kind) {
        // The kind decides the stored type, and Writer::value later picks the output form by that
        // type: 5 is written back as 5, and 5.0 as 5.0.
        case Number::Kind::U64: return nlohmann::json(n.u);
        case Number::Kind::I64: return nlohmann::json(n.i);
        case Number::Kind::F64: return nlohmann::json(n.f);
        }
    }
    // The offending byte was only peeked, so peek_error is what counts it into the reported
    // position.
    return std::unexpected(r.peek_error("expected value"));
}

std::expected<nlohmann::json, JsonError> parse_value(std::string_view text) {
    Reader r(text);
    auto v = DZ_TRY(read_value(r));
    // Without this step `1 2` would be accepted as 1.
    DZ_TRY(r.finish());
    return v;
}

std::string to_compact(const nlohmann::json& v) {
    Writer w(Style::Compact);
    w.value(v);
    return w.take();
}

std::string to_indented(const nlohmann::json& v) {
    Writer w(Style::Indented);
    w.value(v);
    return w.take();
}

std::string describe_value(const nlohmann::json& v) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
    case T::object: return "map";
    case T::array: return "sequence";
    case T::string: return describe_string(v.get_ref<const std::string&>());
    case T::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case T::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case T::number_float: return "floating point `" + format_double(v.get<double>()) + "`";
    // Binary and discarded values end here too, in line with Writer::value, which writes both as
    // null.
    default: return "null";
    }
}

} // namespace dz::plumbing::json
