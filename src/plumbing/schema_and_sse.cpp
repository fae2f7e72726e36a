/*
 * Rewrites JSON tool schemas in place into plainer forms, and separately tracks where a JSON
 * object or array arriving in pieces ends. The general clean-up recurses through a schema, folding
 * nullable unions and filling in absent parts. The stricter form runs that clean-up and then
 * flattens the top-level combinators into one object schema, so it has to record the variants'
 * required names beforehand. The keyword stripper is an independent recursive pass. The scanner
 * keeps its state between calls and needs a reset before it can be used on another value.
 */
#include "plumbing/schema_and_sse.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/json/access.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing {

namespace {

using Json = nlohmann::json;
using json::member;

bool is_string_equal(const Json* v, std::string_view text) {
    return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == text;
}

Json empty_object_schema() { return Json{{"type", "object"}, {"properties", Json::object()}}; }

bool is_null_variant(const Json& v) { return v.is_object() && is_string_equal(member(v, "type"), "null"); }

// ["string", "null"] reads as "string"; a list with several real types stays.
void collapse_type_list(Json& schema) {
    // A list with no real type, such as ["null"], also stays, because the count must be exactly
    // one.
    Json* type = member(schema, "type");
    if (type == nullptr || !type->is_array()) return;
    const Json* only = nullptr;
    std::size_t count = 0;
    for (const auto& t : *type) {
        if (t.is_string() && t.get_ref<const std::string&>() != "null") {
            only = &t;
            ++count;
        }
    }
    if (count == 1) {
        // Copied out first: `only` points into the array that the assignment replaces.
        Json replacement = *only;
        *type = std::move(replacement);
    }
}

// The one schema a nullable union stands for, or null.
const Json* union_variant(const Json& variants) {
    // A union of one stands for its only variant, whatever that is. With two, exactly one must be
    // non-null: string and null gives string, while string and number, or null twice, gives no
    // result.
    if (variants.size() == 1) return &variants[0];
    if (variants.size() != 2) return nullptr;
    const Json* found = nullptr;
    for (const auto& v : variants) {
        if (is_null_variant(v)) continue;
        if (found != nullptr) return nullptr;
        found = &v;
    }
    return found;
}

// The union's members join the schema; members the schema already has win.
void fold_nullable_union(Json& schema, std::string_view key) {
    Json* variants = member(schema, key);
    if (variants == nullptr || !variants->is_array()) return;
    const Json* variant = union_variant(*variants);
    if (variant == nullptr || !variant->is_object()) return;
    // The copy must come before the erase, which destroys the array `variant` points into. For
    // example, a schema with description "d" and anyOf of {type string, description "x"} and {type
    // null} ends as description "d", type string.
    Json kept = *variant;
    schema.erase(schema.find(key));
    for (auto& [name, value] : kept.items()) {
        if (!schema.contains(name)) schema[name] = std::move(value);
    }
}

// Items for an array schema that declares none, guessed from its description.
Json guessed_items(const Json& schema) {
    // The order of the tests decides mixed wording: "list of [x, y] objects" gives object items,
    // not numbers. With no description, or one that matches nothing, the items are strings.
    const Json* description = member(schema, "description");
    const std::string text =
        description != nullptr && description->is_string() ? ascii_lower(description->get_ref<const std::string&>()) : "";
    if (text.find('{') != std::string::npos || text.find("object") != std::string::npos) return empty_object_schema();
    if (text.find("[x, y]") != std::string::npos || text.find("coordinate") != std::string::npos ||
        text.find("number") != std::string::npos) {
        return Json{{"type", "number"}};
    }
    return Json{{"type", "string"}};
}

// Names in "required" that "properties" declares.
std::vector<Json> declared_required(const Json& required, const Json* properties) {
    // Order and duplicates are kept and non-strings dropped. Without a usable properties object
    // nothing counts as declared, so the result is empty.
    std::vector<Json> kept;
    for (const auto& name : required) {
        if (!name.is_string()) continue;
        if (properties != nullptr && properties->is_object() && properties->contains(name.get_ref<const std::string&>())) {
            kept.push_back(name);
        }
    }
    return kept;
}

std::vector<std::string> string_elements(const Json* list) {
    std::vector<std::string> out;
    if (list == nullptr || !list->is_array()) return out;
    for (const auto& item : *list) {
        if (item.is_string()) out.push_back(item.get<std::string>());
    }
    return out;
}

using plumbing::contains;
bool contains(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// The required names of each variant of the top-level combinators, as written. The general
// clean-up drops from a variant's "required" the names its own "properties" do not declare,
// but a variant may require a property that a sibling declares: {a} requiring a, or {b}
// requiring a and b, still requires a in both cases.
using VariantRequired = std::vector<std::vector<std::string>>;

VariantRequired written_required(const Json& schema, std::string_view key) {
    VariantRequired out;
    const Json* variants = member(schema, key);
    if (variants == nullptr || !variants->is_array()) return out;
    // One entry is pushed for each variant, even one that requires nothing, so that positions here
    // match positions in the combinator.
    for (const auto& variant : *variants) out.push_back(string_elements(member(variant, "required")));
    return out;
}

// Merges the variants of one top-level combinator into the schema's own properties and
// required names. "allOf" takes the union of the variants' required names, "oneOf" and
// "anyOf" what every variant requires.
void merge_top_level_combinator(Json& schema, const Json& variants, const VariantRequired& required_as_written,
                                bool union_of_required) {
    // The schema's own properties go in first and are never overwritten, so on a name clash they
    // win over the variants, and an earlier variant wins over a later one.
    Json properties = Json::object();
    if (auto it = schema.find("properties"); it != schema.end()) {
        if (it->is_object()) properties = std::move(*it);
        schema.erase(it);
    }

    // Unset means no object variant has been seen yet. That differs from an empty list, which
    // under "oneOf" or "anyOf" must stay empty whatever later variants require.
    std::optional<std::vector<std::string>> merged;
    for (std::size_t k = 0; k < variants.size(); ++k) {
        const Json& variant = variants[k];
        if (!variant.is_object()) continue;
        if (const Json* props = member(variant, "properties"); props != nullptr && props->is_object()) {
            for (const auto& [name, value] : props->items()) {
                if (!properties.contains(name)) properties[name] = value;
            }
        }
        // The fallback serves variants with no recorded entry, for example a "oneOf" that reached
        // the top level only when a nullable "anyOf" was folded.
        auto names = k < required_as_written.size() ? required_as_written[k]
                                                    : string_elements(member(variant, "required"));
        // With variants requiring [a] and [a, b], the union gives [a, b] and the intersection
        // gives [a].
        if (!merged) {
            merged = std::move(names);
        } else if (union_of_required) {
            for (auto& name : names) {
                if (!contains(*merged, name)) merged->push_back(std::move(name));
            }
        } else {
            std::erase_if(*merged, [&](const std::string& name) { return !contains(names, name); });
        }
    }

    // Names the schema itself requires stay required whatever the variants say; the merged names
    // are added after them without repeats.
    auto combined = string_elements(member(schema, "required"));
    if (merged) {
        for (auto& name : *merged) {
            if (!contains(combined, name)) combined.push_back(std::move(name));
        }
    }

    schema["type"] = "object";
    Json required = Json::array();
    for (auto& name : combined) {
        // Checked against the merged properties, so a name declared by any sibling variant
        // survives here.
        if (properties.contains(name)) required.push_back(std::move(name));
    }
    schema["properties"] = std::move(properties);
    if (required.empty()) schema.erase("required");
    else schema["required"] = std::move(required);
}

} // namespace

// Works in place and bottom-up for union branches. Anything that is not an object, such as a
// boolean schema, is left alone.
void sanitize_tool_schema(Json& schema) {
    if (!schema.is_object()) return;

    collapse_type_list(schema);

    for (auto key : {"anyOf", "oneOf", "allOf"}) {
        Json* branches = member(schema, key);
        if (branches != nullptr && branches->is_array()) {
            for (auto& branch : *branches) sanitize_tool_schema(branch);
        }
    }

    // Branches are already clean at this point, so the folded variant can be recognised by its
    // collapsed type. Folding before the steps below lets them see the type, properties and items
    // it brings in. "allOf" is not folded.
    fold_nullable_union(schema, "anyOf");
    fold_nullable_union(schema, "oneOf");

    if (Json* properties = member(schema, "properties"); properties != nullptr && properties->is_object()) {
        for (auto& [name, value] : properties->items()) sanitize_tool_schema(value);
    }

    if (Json* items = member(schema, "items")) {
        // An array here holds one schema per position; otherwise a single schema covers every
        // item.
        if (items->is_array()) {
            for (auto& item : *items) sanitize_tool_schema(item);
        } else {
            sanitize_tool_schema(*items);
        }
    } else if (is_string_equal(member(schema, "type"), "array")) {
        schema["items"] = guessed_items(schema);
    }

    // Only an object counts as a schema here; true or false does not. An object type described by
    // such a schema alone is a map, so it is not given an empty "properties".
    Json* additional = member(schema, "additionalProperties");
    const bool schema_for_additional = additional != nullptr && additional->is_object();
    if (schema_for_additional) sanitize_tool_schema(*additional);

    if (is_string_equal(member(schema, "type"), "object") && member(schema, "properties") == nullptr &&
        !schema_for_additional) {
        schema["properties"] = Json::object();
    }

    // Looked up again because the step above may have just added it. When there are no properties,
    // "required" is left as it stands.
    const Json* properties = member(schema, "properties");
    if (Json* required = member(schema, "required");
        required != nullptr && required->is_array() && properties != nullptr && properties->is_object()) {
        *required = Json(declared_required(*required, properties));
    }
}

void sanitize_tool_schema_for_responses(Json& schema) {
    constexpr std::array kCombinators = {"oneOf", "anyOf", "allOf"};
    std::array<VariantRequired, kCombinators.size()> required_as_written;
    // Must run before the clean-up, which removes from each variant the names that only a sibling
    // declares.
    for (std::size_t i = 0; i < kCombinators.size(); ++i) required_as_written[i] = written_required(schema, kCombinators[i]);

    sanitize_tool_schema(schema);
    if (!schema.is_object()) {
        schema = empty_object_schema();
        return;
    }

    for (std::size_t i = 0; i < kCombinators.size(); ++i) {
        auto it = schema.find(kCombinators[i]);
        if (it == schema.end()) continue;
        // Moved out before the erase, which would destroy it. A combinator that is not an array is
        // simply dropped.
        Json variants = std::move(*it);
        schema.erase(it);
        if (!variants.is_array()) continue;
        merge_top_level_combinator(schema, variants, required_as_written[i],
                                   std::string_view(kCombinators[i]) == "allOf");
    }

    if (!is_string_equal(member(schema, "type"), "object")) schema["type"] = "object";
    if (member(schema, "properties") == nullptr) schema["properties"] = Json::object();

    if (Json* required = member(schema, "required"); required != nullptr && required->is_array()) {
        // If "properties" is not an object, nothing counts as declared and "required" goes away
        // altogether.
        auto kept = declared_required(*required, member(schema, "properties"));
        if (kept.empty()) schema.erase("required");
        else *required = Json(std::move(kept));
    }
}

void strip_gemini_schema_keywords(Json& value) {
    if (value.is_array()) {
        for (auto& item : value) strip_gemini_schema_keywords(item);
        return;
    }
    if (!value.is_object()) return;
    // Erased before the descent, so the removed subtrees are not walked; erasing an absent key
    // does nothing.
    for (auto key : {"$schema", "additionalProperties", "strict"}) value.erase(key);
    for (auto& [name, item] : value.items()) strip_gemini_schema_keywords(item);
}

// `arrays_` needs no clearing: each level is written when it opens, and only open levels are read.
void JsonValueBoundaryScanner::reset() {
    state_ = State::Before;
    in_string_ = false;
    escaped_ = false;
    depth_ = 0;
}

// Text may be cut anywhere inside the value, even between a backslash and the character it
// escapes, since the string and escape flags carry over. Impossible is final until a reset. Closed
// means the brackets balance, not that the text is valid JSON: commas, literals and numbers are
// not checked.
void JsonValueBoundaryScanner::feed(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && state_ != State::Impossible) {
        const char c = text[i];
        if (state_ == State::Inside) {
            ++i;
            if (in_string_) {
                // The cast matters where char is signed: bytes of non-ASCII text would be negative
                // and be taken for control characters.
                if (static_cast<unsigned char>(c) < 0x20) state_ = State::Impossible;
                else if (escaped_) escaped_ = false;
                else if (c == '\\') escaped_ = true;
                else if (c == '"') in_string_ = false;
                continue;
            }
            if (c == '"') {
                in_string_ = true;
            } else if (c == '{' || c == '[') {
                // The deepest level accepted is one below `kMaxDepth`, which also bounds the index
                // into `arrays_`.
                if (depth_ + 1 >= json::Reader::kMaxDepth) {
                    state_ = State::Impossible;
                } else {
                    arrays_[depth_] = c == '[';
                    ++depth_;
                }
            } else if (c == '}' || c == ']') {
                // Depth is at least 1 while Inside, so the index is valid. For "[{}]" the brace
                // matches level 1 and the last bracket matches level 0, closing the value; "[}"
                // fails at once.
                if (arrays_[depth_ - 1] != (c == ']')) state_ = State::Impossible;
                else if (--depth_ == 0) state_ = State::Closed;
            }
            continue;
        }
        // Outside the value: white space may surround it (the caller trims before parsing);
        // the value itself must start with a bracket, and nothing may follow it.
        if (state_ == State::Before && (c == '{' || c == '[')) {
            state_ = State::Inside;
            arrays_[0] = c == '[';
            depth_ = 1;
            ++i;
            continue;
        }
        // Decoded as a whole code point because white space may take several bytes. A second
        // bracket after the value has closed also lands here and makes the text Impossible.
        const auto step = utf8::decode_at(text, i);
        if (!utf8::is_white_space(step.code_point)) {
            state_ = State::Impossible;
            break;
        }
        i += step.length;
    }
}

} // namespace dz::plumbing
