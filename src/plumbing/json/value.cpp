#include "plumbing/json/value.hpp"

namespace dz::plumbing::json {

std::expected<nlohmann::json, JsonError> read_value(Reader& r) {
    auto c = r.peek();
    if (!c) return std::unexpected(r.error("EOF while parsing a value"));
    switch (*c) {
    case '{': {
        auto st = r.begin_object();
        if (!st) return std::unexpected(st.error());
        nlohmann::json obj = nlohmann::json::object();
        for (bool first = true;; first = false) {
            auto key = r.next_key(first);
            if (!key) return std::unexpected(key.error());
            if (!*key) return obj;
            auto item = read_value(r);
            if (!item) return item;
            obj[std::move(**key)] = std::move(*item);
        }
    }
    case '[': {
        auto st = r.begin_array();
        if (!st) return std::unexpected(st.error());
        nlohmann::json arr = nlohmann::json::array();
        for (bool first = true;; first = false) {
            auto more = r.next_element(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) return arr;
            auto item = read_value(r);
            if (!item) return item;
            arr.push_back(std::move(*item));
        }
    }
    case '"': {
        auto s = r.read_string();
        if (!s) return std::unexpected(s.error());
        return nlohmann::json(std::move(*s));
    }
    case 't':
    case 'f': {
        auto b = r.read_bool();
        if (!b) return std::unexpected(b.error());
        return nlohmann::json(*b);
    }
    case 'n': {
        auto st = r.read_null();
        if (!st) return std::unexpected(st.error());
        return nlohmann::json(nullptr);
    }
    default: break;
    }
    if (*c == '-' || (*c >= '0' && *c <= '9')) {
        auto n = r.read_number();
        if (!n) return std::unexpected(n.error());
        switch (n->kind) {
        case Number::Kind::U64: return nlohmann::json(n->u);
        case Number::Kind::I64: return nlohmann::json(n->i);
        case Number::Kind::F64: return nlohmann::json(n->f);
        }
    }
    return std::unexpected(r.peek_error("expected value"));
}

std::expected<nlohmann::json, JsonError> parse_value(std::string_view text) {
    Reader r(text);
    auto v = read_value(r);
    if (!v) return v;
    auto fin = r.finish();
    if (!fin) return std::unexpected(fin.error());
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
    default: return "null";
    }
}

} // namespace dz::plumbing::json
