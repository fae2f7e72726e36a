/*
 * Maps C++ types to JSON and back at compile time: each supported type has a Codec specialisation,
 * and the container and record codecs call the codecs of their parts, so nested types work without
 * further code. Reading pulls from one Reader and stops at the first error, which travels up
 * through DZ_TRY; writing pushes into one Writer in the same nesting. A record's field tuple
 * drives both directions, with index sequences turning a position found at run time into a typed
 * member access. Reads may fill the target partly before they fail, so a target is meaningful only
 * after success.
 */
#pragma once
// Typed records read and written through field tables.
//
// A record type declares its JSON form once:
//
//   template <> struct RecordTraits<ProviderTokenUsage> {
//       static constexpr std::string_view name = "ProviderTokenUsage";
//       static constexpr auto fields = std::make_tuple(
//           field("promptTokens", &ProviderTokenUsage::prompt_tokens),
//           optional("cachedPromptTokens", &ProviderTokenUsage::cached),   // left out when empty
//           nullable("model", &ProviderTokenUsage::model),                 // written as null
//           defaulted("isExact", &ProviderTokenUsage::is_exact));          // missing -> default
//   };
//
// and then `read_record<T>(text)`, `to_compact(record)`, `to_indented(record)` and the
// conversions to and from value trees all follow the shared rules: unknown keys skipped,
// repeated keys refused, the first missing required field named in declaration order, the
// array form accepted, fields written in declaration order.
//
// Enumerations without data declare their texts:
//
//   template <> struct EnumTraits<ChatRole> {
//       static constexpr std::array values = {
//           std::pair{ChatRole::System, std::string_view("system")}, ...};
//   };
//
// Any other type can specialise Codec<T> with
//   static Status read(Reader&, T&);  static void write(Writer&, const T&);

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/json/reader.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/result.hpp"

namespace dz::plumbing::json {

// Declared but not defined, so using a type without a specialisation fails to compile. Enable
// exists for specialisations chosen by a type condition, such as the integer codec.
template <class T, class Enable = void>
struct Codec;

// A specialisation must be declared before the first use of the codec for its type. A type should
// have either these traits or EnumTraits, since both would make the codec choice ambiguous.
template <class T>
struct RecordTraits;

template <class T>
struct EnumTraits;

template <class T>
concept Record = requires { RecordTraits<T>::name; RecordTraits<T>::fields; };

template <class T>
concept Enumeration = requires { EnumTraits<T>::values; };

// Checks the read result type exactly, while write only has to compile. A type without a codec
// makes this false instead of causing an error.
template <class T>
concept HasCodec = requires(Reader& r, Writer& w, T& t, const T& ct) {
    { Codec<T>::read(r, t) } -> std::same_as<Status>;
    Codec<T>::write(w, ct);
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_variants(const std::string_view* names, std::size_t count);
// The names are passed as pointer and count so that one compiled function serves enumerations of
// every size.
JsonError unknown_variant(const Reader& r, std::string_view found, const std::string_view* names,
                          std::size_t count);

// ---------------------------------------------------------------- scalars

template <>
struct Codec<bool> {
    static Status read(Reader& r, bool& out);
    static void write(Writer& w, bool v) { w.boolean(v); }
};

template <>
struct Codec<std::string> {
    static Status read(Reader& r, std::string& out);
    static void write(Writer& w, const std::string& v) { w.string(v); }
};

template <>
struct Codec<double> {
    static Status read(Reader& r, double& out);
    static void write(Writer& w, double v) { w.f64(v); }
};

template <>
struct Codec<float> {
    static Status read(Reader& r, float& out);
    static void write(Writer& w, float v) { w.f32(v); }
};

// Takes whatever value comes next as a tree, for members whose shape is not fixed by a record.
template <>
struct Codec<nlohmann::json> {
    static Status read(Reader& r, nlohmann::json& out);
    static void write(Writer& w, const nlohmann::json& v) { w.value(v); }
};

// Reads an integer of any width; `name` is the expectation text ("u64", "i32", ...).
Status read_integer(Reader& r, std::int64_t min, std::uint64_t max, bool is_signed, std::string_view name,
                    std::uint64_t& out_u, std::int64_t& out_i);

// Gives the type name used in error texts, chosen at compile time.
template <class T>
constexpr std::string_view integer_name() {
    if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
    else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
    else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
    else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
    else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
    else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
    else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
    else return "i64";
}

// bool has its own codec and plain char has none; std::int8_t is signed char on common platforms
// and therefore reads as a number.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>>> {
    static Status read(Reader& r, T& out) {
        std::uint64_t u = 0;
        std::int64_t i = 0;
        // The limits of T become the accepted range, so std::int8_t passes -128 and 127 and the
        // text 128 is refused before any narrowing takes place.
        DZ_TRY(read_integer(r, static_cast<std::int64_t>(std::numeric_limits<T>::min()),
                            static_cast<std::uint64_t>(std::numeric_limits<T>::max()),
                            std::is_signed_v<T>, integer_name<T>(), u, i));
        // Both casts are lossless here because read_integer has checked the range.
        out = std::is_signed_v<T> ? static_cast<T>(i) : static_cast<T>(u);
        return {};
    }
    static void write(Writer& w, T v) {
        if constexpr (std::is_signed_v<T>) w.i64(static_cast<std::int64_t>(v));
        else w.u64(static_cast<std::uint64_t>(v));
    }
};

// ---------------------------------------------------------------- enumerations

template <Enumeration E>
struct Codec<E> {
    // Collects the texts of the value table at compile time, in table order, for the error that
    // lists the accepted variants.
    static constexpr auto names() {
        constexpr auto& values = EnumTraits<E>::values;
        std::array<std::string_view, values.size()> out{};
        for (std::size_t i = 0; i < values.size(); ++i) out[i] = values[i].second;
        return out;
    }
    static Status read(Reader& r, E& out) {
        auto c = r.peek();
        // At the end of input peek holds no character, which also compares unequal, so that case
        // gets the type error too.
        if (c != '"') return std::unexpected(r.invalid_type("variant identifier"));
        auto s = DZ_TRY(r.read_string());
        // The comparison is exact, including case, and searches the table in order.
        for (const auto& [value, text] : EnumTraits<E>::values) {
            if (s == text) {
                out = value;
                return {};
            }
        }
        // Static, so the table exists once and its address can be handed to the error function.
        static constexpr auto all = names();
        return std::unexpected(unknown_variant(r, s, all.data(), all.size()));
    }
    static void write(Writer& w, E v) { w.string(text(v)); }
    // A value that is not in the table gives an empty view, and write would then emit an empty
    // string; every enumerator that can be written needs an entry.
    static std::string_view text(E v) {
        for (const auto& [value, t] : EnumTraits<E>::values) {
            if (value == v) return t;
        }
        return {};
    }
};

// Text of an enumeration value, as written in JSON.
template <Enumeration E>
std::string_view enum_text(E v) {
    return Codec<E>::text(v);
}

// Looks an enumeration value up by its exact JSON text.
template <Enumeration E>
std::optional<E> enum_from_text(std::string_view s) {
    for (const auto& [value, text] : EnumTraits<E>::values) {
        if (s == text) return value;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- containers

template <class T>
struct Codec<std::optional<T>> {
    static Status read(Reader& r, std::optional<T>& out) {
        // Only null can start with n in JSON, so one character decides; a misspelt word is left
        // for read_null to refuse.
        if (r.peek() == 'n') {
            DZ_TRY(r.read_null());
            out.reset();
            return {};
        }
        // Reading into a local keeps the old content of out when the inner read fails. T must be
        // default constructible.
        T value{};
        DZ_TRY(Codec<T>::read(r, value));
        out = std::move(value);
        return {};
    }
    static void write(Writer& w, const std::optional<T>& v) {
        if (v) Codec<T>::write(w, *v);
        else w.null();
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static Status read(Reader& r, std::vector<T>& out) {
        if (r.peek() != '[') return std::unexpected(r.invalid_type("a sequence"));
        DZ_TRY(r.begin_array());
        // Old elements go only once the array has been opened; a failure in a later element leaves
        // those read before it in place.
        out.clear();
        for (bool first = true;; first = false) {
            // The flag tells the reader whether this is the first element, since a comma is due
            // only before later ones.
            auto more = DZ_TRY(r.next_element(first));
            if (!more) break;
            T item{};
            DZ_TRY(Codec<T>::read(r, item));
            out.push_back(std::move(item));
        }
        return {};
    }
    static void write(Writer& w, const std::vector<T>& v) {
        w.begin_array();
        for (const auto& item : v) Codec<T>::write(w, item);
        w.end_array();
    }
};

// Maps keep the last value of a repeated key, like value trees.
template <class T>
struct Codec<std::map<std::string, T>> {
    static Status read(Reader& r, std::map<std::string, T>& out) {
        if (r.peek() != '{') return std::unexpected(r.invalid_type("a map"));
        DZ_TRY(r.begin_object());
        out.clear();
        for (bool first = true;; first = false) {
            auto key = DZ_TRY(r.next_key(first));
            if (!key) break;
            T item{};
            DZ_TRY(Codec<T>::read(r, item));
            // Assigning instead of inserting makes the later value win: {"a":1,"a":2} gives 2.
            // Records differ and refuse a repeated known key.
            out.insert_or_assign(std::move(*key), std::move(item));
        }
        return {};
    }
    static void write(Writer& w, const std::map<std::string, T>& v) {
        w.begin_object();
        // std::map iterates in sorted key order, so the output does not keep the order in which
        // keys were read.
        for (const auto& [k, item] : v) {
            w.key(k);
            Codec<T>::write(w, item);
        }
        w.end_object();
    }
};

JsonError invalid_length(const Reader& r, std::size_t found, std::string_view expected);

// Fixed-length arrays: a point is std::array<double, 2>, a rectangle std::array<double, 4>.
template <class T, std::size_t N>
struct Codec<std::array<T, N>> {
    // Used for both kinds of failure, a value that is not an array and an array that is too short.
    static std::string expectation() { return "an array of length " + std::to_string(N); }
    static Status read(Reader& r, std::array<T, N>& out) {
        if (r.peek() != '[') return std::unexpected(r.invalid_type(expectation()));
        DZ_TRY(r.begin_array());
        for (std::size_t i = 0; i < N; ++i) {
            auto more = DZ_TRY(r.next_element(i == 0));
            // Here i equals the number of elements read, so [1] for a point reports length 1
            // against the expected 2.
            if (!more) return std::unexpected(invalid_length(r, i, expectation()));
            DZ_TRY(Codec<T>::read(r, out[i]));
        }
        // The loop stops after N elements without having asked for the end of the array, so the
        // closing bracket still has to be dealt with here.
        return r.end_array_exact();
    }
    static void write(Writer& w, const std::array<T, N>& v) {
        w.begin_array();
        for (const auto& item : v) Codec<T>::write(w, item);
        w.end_array();
    }
};

// ---------------------------------------------------------------- records

enum class Presence {
    Required,       // missing -> "missing field"
    Optional,       // std::optional member: missing or null -> empty; empty is left out
    Nullable,       // std::optional member: missing or null -> empty; empty is written as null
    Defaulted,      // missing -> default value; always written
};

// Marks a field without its own default function; apply_default then uses a value-initialised
// member.
struct NoDefault {};
struct NeverSkip {
    template <class V>
    constexpr bool operator()(const V&) const { return false; }
};
// Needs a member type with empty(), which holds for texts, lists and maps.
struct SkipIfEmpty {
    template <class V>
    constexpr bool operator()(const V& v) const { return v.empty(); }
};

// One entry of a record's field table. The default and skip functions are part of the type, so
// entries of one record differ in type and are kept in a tuple, and the code that walks them uses
// fold expressions.
template <class R, class M, class DefaultFn = NoDefault, class SkipFn = NeverSkip>
struct Field {
    using record_type = R;
    using member_type = M;
    // Only a view, so the key text must outlive the table; a string literal does.
    std::string_view key;
    M R::*member;
    Presence presence;
    DefaultFn make_default{};
    SkipFn skip{};

    // Not written when the value is empty (a defaulted list or text that is left out).
    constexpr auto skip_if_empty() const {
        // Returns a new entry, because another skip function means another type; it replaces an
        // earlier skip rule and keeps the default. An empty value left out is read back as the
        // default, so the round trip holds only if that default is empty too, and a Required field
        // would fail to read.
        return Field<R, M, DefaultFn, SkipIfEmpty>{key, member, presence, make_default, {}};
    }
    // Not written when `pred(value)` holds.
    template <class P>
    constexpr auto skip_if(P pred) const {
        return Field<R, M, DefaultFn, P>{key, member, presence, make_default, pred};
    }
    bool should_skip(const R& rec) const {
        // Only Optional leaves out an empty std::optional by itself. A Nullable field passes on to
        // the skip function, which by default lets it through, so its codec writes null.
        if (presence == Presence::Optional) {
            // The compile-time test keeps this valid for member types that have no has_value().
            if constexpr (requires { (rec.*member).has_value(); }) {
                if (!(rec.*member).has_value()) return true;
            }
        }
        return skip(rec.*member);
    }
    void apply_default(R& rec) const {
        // For a std::optional member M{} is the empty state, so a value already in the record is
        // cleared when its key is missing.
        if constexpr (std::is_same_v<DefaultFn, NoDefault>) rec.*member = M{};
        else rec.*member = make_default();
    }
};

// The record and member types are deduced from the member pointer. Required concerns the key
// alone: a std::optional member declared this way accepts null but not a missing key.
template <class R, class M>
constexpr auto field(std::string_view key, M R::*member) {
    return Field<R, M>{key, member, Presence::Required};
}
template <class R, class M>
constexpr auto optional(std::string_view key, M R::*member) {
    return Field<R, M>{key, member, Presence::Optional};
}
template <class R, class M>
constexpr auto nullable(std::string_view key, M R::*member) {
    return Field<R, M>{key, member, Presence::Nullable};
}
template <class R, class M>
constexpr auto defaulted(std::string_view key, M R::*member) {
    return Field<R, M>{key, member, Presence::Defaulted};
}
// The function takes no arguments and runs each time the field is missing, so every record gets a
// fresh default.
template <class R, class M, class F>
constexpr auto defaulted(std::string_view key, M R::*member, F make_default) {
    return Field<R, M, F>{key, member, Presence::Defaulted, make_default};
}

JsonError missing_field(const Reader& r, std::string_view key);
JsonError duplicate_field(const Reader& r, std::string_view key);

namespace detail {

// Turns a run-time index into a typed read. The fold tests each position in turn and stops after
// the match: with three fields and index 1, position 0 is false, position 1 reads its member and
// yields true, and position 2 is not evaluated.
template <class R, class Fields, std::size_t... I>
Status read_field_at(Reader& r, R& rec, const Fields& fields, std::size_t index, std::index_sequence<I...>) {
    Status result;
    (void)((I == index ? (result = Codec<typename std::tuple_element_t<I, Fields>::member_type>::read(
                              r, rec.*(std::get<I>(fields).member)),
                          true)
                       : false) ||
           ...);
    return result;
}

// Compares the keys in declaration order and stops at the first match, giving its position, or
// none for an unknown key.
template <class Fields, std::size_t... I>
std::optional<std::size_t> find_field(const Fields& fields, std::string_view key, std::index_sequence<I...>) {
    std::optional<std::size_t> found;
    (void)((std::get<I>(fields).key == key ? (found = I, true) : false) || ...);
    return found;
}

// Runs after the whole object was read and handles the fields whose keys did not appear. Returning
// false ends the fold, so the error names the first missing required field in declaration order;
// defaults of fields before it have been applied by then.
template <class R, class Fields, std::size_t... I>
Status finish_fields(const Reader& r, R& rec, const Fields& fields, const bool* seen, std::index_sequence<I...>) {
    Status result;
    auto one = [&](const auto& f, bool was_seen) {
        if (was_seen) return true;
        switch (f.presence) {
        case Presence::Required: result = std::unexpected(missing_field(r, f.key)); return false;
        case Presence::Optional:
        case Presence::Nullable:
        case Presence::Defaulted: f.apply_default(rec); return true;
        }
        return true;
    };
    (void)(one(std::get<I>(fields), seen[I]) && ...);
    return result;
}

template <class R, class Fields, std::size_t... I>
void write_fields(Writer& w, const R& rec, const Fields& fields, std::index_sequence<I...>) {
    // The skip test must come before the key is written, as a key without a value would break the
    // output. The comma fold keeps declaration order.
    auto one = [&](const auto& f) {
        if (f.should_skip(rec)) return;
        w.key(f.key);
        Codec<typename std::decay_t<decltype(f)>::member_type>::write(w, rec.*(f.member));
    };
    (one(std::get<I>(fields)), ...);
}

} // namespace detail

template <Record R>
struct Codec<R> {
    static constexpr auto& fields = RecordTraits<R>::fields;
    // Counts all declared fields, including optional ones; it is also the full length of the array
    // form.
    static constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(RecordTraits<R>::fields)>>;
    using Seq = std::make_index_sequence<N>;

    static std::string expectation() { return "struct " + std::string(RecordTraits<R>::name); }

    static Status read(Reader& r, R& rec) {
        auto c = r.peek();
        if (c == '{') return read_object(r, rec);
        if (c == '[') return read_array(r, rec);
        return std::unexpected(r.invalid_type(expectation()));
    }

    static Status read_object(Reader& r, R& rec) {
        DZ_TRY(r.begin_object());
        // One flag per field, all false at first. The length is at least 1 because C++ has no
        // arrays of length zero.
        bool seen[N > 0 ? N : 1] = {};
        std::string decoded_key;  // only for the rare key written with escapes
        for (bool first = true;; first = false) {
            // The colon is deferred so that a repeated key is reported before anything after the
            // key is consumed.
            auto raw_key = DZ_TRY(r.next_key_raw(first, /*defer_colon=*/true));
            if (!raw_key) break;
            // The view may point into decoded_key, so it must not be used after the next key is
            // decoded.
            std::string_view key = (raw_key)->text(decoded_key);
            auto index = detail::find_field(fields, key, Seq{});
            // Only known keys are tracked, so an unknown key may appear more than once and is
            // skipped each time.
            if (index && seen[*index]) return std::unexpected(duplicate_field(r, key));
            DZ_TRY(r.read_colon());
            if (!index) {
                // The value of an unknown key still has to be consumed, or the next read would
                // start in the middle of the object.
                DZ_TRY(r.skip_value());
                continue;
            }
            // A key with null counts as seen, so a Defaulted field gets no default from null; its
            // codec decides whether null is acceptable.
            seen[*index] = true;
            DZ_TRY(detail::read_field_at(r, rec, fields, *index, Seq{}));
        }
        return detail::finish_fields(r, rec, fields, seen, Seq{});
    }

    // The array form: field values in declaration order.
    static Status read_array(Reader& r, R& rec) {
        DZ_TRY(r.begin_array());
        for (std::size_t i = 0; i < N; ++i) {
            auto more = DZ_TRY(r.next_element(i == 0));
            if (!more) {
                // Ran out early: defaulted fields take their default, anything else fails.
                Status result;
                bool ok = true;
                std::size_t idx = 0;
                // Visits all fields and uses idx to pass over the i already read. With three
                // fields and the input [1], i is 1, so the second and third must both be
                // Defaulted.
                std::apply(
                    [&](const auto&... f) {
                        auto one = [&](const auto& fd) {
                            if (idx++ < i || !ok) return;
                            // Stricter than the object form: a missing Optional or Nullable field
                            // at the end fails here, while a missing key would leave it empty.
                            if (fd.presence == Presence::Defaulted) fd.apply_default(rec);
                            else ok = false;
                        };
                        (one(f), ...);
                    },
                    fields);
                if (!ok) {
                    // For the input [1] and three fields, the text ends in "with 3 elements" and
                    // the reported length is 1.
                    return std::unexpected(invalid_length(
                        r, i, expectation() + " with " + std::to_string(N) + " element" + (N == 1 ? "" : "s")));
                }
                return result;
            }
            DZ_TRY(detail::read_field_at(r, rec, fields, i, Seq{}));
        }
        return r.end_array_exact();
    }

    // The object form is always used for writing, even for a record read from an array. If every
    // field is skipped, the result is an empty object.
    static void write(Writer& w, const R& rec) {
        w.begin_object();
        detail::write_fields(w, rec, fields, Seq{});
        w.end_object();
    }
};

// ---------------------------------------------------------------- entry points

// Reads one complete JSON text as a T: the value, then only white space.
template <class T>
std::expected<T, JsonError> read_record(std::string_view text) {
    // The reader works on the caller's text, which must stay alive during the call. On failure
    // only the error is returned, so a partly filled record does not reach the caller.
    Reader r(text);
    T out{};
    DZ_TRY(Codec<T>::read(r, out));
    DZ_TRY(r.finish());
    return out;
}

// Adds a value to a writer that the caller owns, for output made of several parts; style and final
// text stay with the caller.
template <class T>
void write_to(Writer& w, const T& v) {
    Codec<T>::write(w, v);
}

// Shares the codecs with to_indented, so both contain the same fields in the same order and differ
// only in the writer's style.
template <class T>
std::string to_compact(const T& v) {
    Writer w(Style::Compact);
    Codec<T>::write(w, v);
    return w.take();
}

template <class T>
std::string to_indented(const T& v) {
    Writer w(Style::Indented);
    Codec<T>::write(w, v);
    return w.take();
}

} // namespace dz::plumbing::json
