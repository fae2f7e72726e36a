// Skill export: one node as a markdown skill file, an XML skill element, a version-2
// character card or a flat JSON object for a chat assistant.

#include <fmt/format.h>

#include "domain/skill_tree.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/html_escape.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain {

namespace {

using types::SkillTreeNode;
namespace utf8 = plumbing::utf8;

// Backslash first, so that the escapes added after it are not escaped again.
std::string quote_escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each character is read once and its escape goes to a separate string, so an added backslash
    // is never met again. The text a"b\c leaves as a\"b\\c.
    for (const char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

// Characters written as "\u{hex}" in a debug string: controls and the invisible format and
// separator characters.
bool is_unprintable(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB);
}

// A text in double quotes with backslash, quote, tab, carriage return, line feed and NUL
// escaped, and other unprintable characters as "\u{hex}".
std::string debug_quoted(std::string_view text) {
    // The loop measures offsets in this decoded copy and appends from it too, so offset and
    // step.length always belong to the same string.
    const std::string valid = utf8::decode_lossy(text);
    std::string out = "\"";
    std::size_t offset = 0;
    while (offset < valid.size()) {
        const utf8::Step step = utf8::decode_at(valid, offset);
        const char32_t c = step.code_point;
        switch (c) {
        case U'\\': out += "\\\\"; break;
        case U'"': out += "\\\""; break;
        case U'\t': out += "\\t"; break;
        case U'\r': out += "\\r"; break;
        case U'\n': out += "\\n"; break;
        case U'\0': out += "\\0"; break;
        default:
            // Tab, carriage return, line feed and NUL are also below 0x20, but their own cases
            // take them first and give the short escapes.
            if (is_unprintable(c)) {
                out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
            } else {
                // Copies the whole byte sequence of the code point, so a character of several
                // bytes is not split.
                out.append(valid, offset, step.length);
            }
        }
        offset += step.length;
    }
    out += '"';
    return out;
}

// Two items a and b give ["a", "b"], and an empty list gives [], so the line keeps a value in
// either case.
std::string bracketed(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ", ";
        out += debug_quoted(items[i]);
    }
    return out + "]";
}

// The three inner elements carry the bare names that xml_element looks for, so parse_xml_skill can
// read this text back. It trims what it finds, which drops the line feeds placed around the
// instructions.
std::string render_xml(const SkillTreeNode& node) {
    return fmt::format("<skill id=\"{}\">\n  <name>{}</name>\n  <description>{}</description>\n  "
                       "<instructions>\n{}\n"
                       "  </instructions>\n</skill>",
                       plumbing::escape_xml(node.id), plumbing::escape_xml(node.name), plumbing::escape_xml(node.description),
                       plumbing::escape_xml(node.instructions));
}

// The fields sit under "data", where parse_json_skill looks first, and the instructions travel as
// "system_prompt", one of the keys it accepts for them. Category, tier and prerequisites are not
// part of the card.
std::string render_card(const SkillTreeNode& node) {
    nlohmann::json data = nlohmann::json::object();
    data["description"] = node.description;
    data["name"] = node.name;
    data["system_prompt"] = node.instructions;
    data["tags"] = node.tags;
    nlohmann::json card = nlohmann::json::object();
    card["data"] = std::move(data);
    card["spec"] = "chara_card_v2";
    card["spec_version"] = "2.0";
    return plumbing::json::to_compact(card);
}

// With no "data" member, parse_json_skill reads these keys from the top level of the object.
std::string render_flat(const SkillTreeNode& node) {
    nlohmann::json flat = nlohmann::json::object();
    flat["category"] = node.category;
    flat["description"] = node.description;
    flat["instructions"] = node.instructions;
    flat["name"] = node.name;
    return plumbing::json::to_compact(flat);
}

} // namespace

// Works from the node alone, which lets forge_skill render a node before it is stored and
// export_node render a stored one.
std::string SkillTreeCatalog::render_skill_markdown(const SkillTreeNode& node) {
    std::string out = "<!-- [LAYER: UI] -->\n---\n";
    out += "name: \"" + quote_escaped(node.name) + "\"\n";
    out += "description: \"" + quote_escaped(node.description) + "\"\n";
    out += "category: \"" + quote_escaped(node.category) + "\"\n";
    out += fmt::format("tier: {}\n", static_cast<unsigned>(node.tier));
    // The lists go through debug_quoted rather than quote_escaped, so tabs and invisible
    // characters inside an item are written as escapes here.
    out += "prerequisites: " + bracketed(node.prerequisites) + "\n";
    out += "tags: " + bracketed(node.tags) + "\n";
    out += "---\n\n# " + node.name + "\n\n" + node.instructions + "\n";
    return out;
}

Result<nlohmann::json> SkillTreeCatalog::export_node(std::string_view skill_id,
                                                     std::string_view format) const {
    const SkillTreeNode* node = find_node(skill_id);
    if (node == nullptr)
        return std::unexpected(Error::text(fmt::format("Skill '{}' not found", skill_id)));
    // Both the choice below and the "format" member of the reply use this form, so " XML " selects
    // the XML element and is reported as xml.
    const std::string normalized = plumbing::ascii_lower(utf8::trim(format));
    std::string content;
    if (normalized == "xml" || normalized == "claude_xml") {
        content = render_xml(*node);
    } else if (normalized == "card" || normalized == "character_card_v2") {
        content = render_card(*node);
    } else if (normalized == "openai" || normalized == "openai_gpt") {
        content = render_flat(*node);
    } else {
        // An unknown or empty format is not an error: it yields markdown, while the reply still
        // carries the normalized word that was asked for.
        content = render_skill_markdown(*node);
    }
    nlohmann::json reply = nlohmann::json::object();
    reply["content"] = std::move(content);
    reply["format"] = normalized;
    reply["skillId"] = node->id;
    return reply;
}

} // namespace dz::domain
