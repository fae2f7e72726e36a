// Skill and soul document import: markdown (with or without front matter), JSON objects
// and character cards, XML skills, and soul documents. Hidden code points are removed
// before anything is read; no input makes an import fail.

#include <limits>

#include <fmt/format.h>

#include "domain/skill_tree.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/utf8.hpp"
#include "plumbing/vision_and_dom/trojan_unicode.hpp"

namespace dz::domain {

namespace {

using nlohmann::json;
using types::SkillTreeNode;
using types::SoulDocument;
namespace utf8 = plumbing::utf8;
using plumbing::vision_and_dom::sanitize_trojan_unicode;

constexpr std::uint8_t kImportedTier = 2;
constexpr std::uint8_t kStructuredImportMastery = 85;
constexpr std::uint8_t kMarkdownImportMastery = 90;
// Only the head of a markdown document names the skill.
constexpr std::size_t kMarkdownHeaderLines = 25;
// Soul lines shorter than this carry no key.
constexpr std::size_t kMinSoulLineBytes = 5;

// The second argument is a set of characters, not a prefix, so any run of them goes from both
// ends. A text made up only of such characters gives an empty view.
std::string_view strip_chars(std::string_view text, std::string_view chars) {
    const std::size_t first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

// The name a.md.md becomes a. The suffix must not be empty: every text ends with an empty suffix,
// and the loop would never stop.
std::string_view strip_suffix_repeatedly(std::string_view text, std::string_view suffix) {
    while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

// Lines split at "\n" with a "\r" before it dropped, each trimmed; at most `limit` of them.
std::vector<std::string_view> trimmed_lines(std::string_view text, std::size_t limit) {
    // The views point into the text passed in, so it must outlive the result.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size() && out.size() < limit) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        out.push_back(utf8::trim(line));
        // For the last line this moves past the end and stops the loop. A closing line feed
        // therefore adds no empty line: "a\n" gives one line.
        start = end + 1;
    }
    return out;
}

SkillTreeNode imported_node(std::string name, std::string description, std::string instructions) {
    SkillTreeNode node;
    // The id is derived before the next line moves the name away.
    node.id = SkillTreeCatalog::slug(name);
    node.name = std::move(name);
    node.description = std::move(description);
    // These values are shared by the three formats. Each parser then sets its own category, tags,
    // mastery and source format on the node it gets back.
    node.tier = kImportedTier;
    node.unlocked = true;
    node.instructions = std::move(instructions);
    return node;
}

SkillTreeNode parse_json_skill(const json& root, std::string_view file_name,
                               std::string_view trimmed) {
    // A character card keeps its fields under "data".
    const json& source = root.is_object() && root.contains("data") ? root["data"] : root;
    const auto field = [&](std::initializer_list<std::string_view> keys,
                           std::string_view fallback) {
        // A "data" member may hold something other than an object. No key can be looked up in it
        // then, and every field takes its fallback.
        if (source.is_object()) {
            for (const std::string_view key : keys) {
                const auto it = source.find(key);
                if (it == source.end()) continue;
                // The first key present decides, even when its value is not a string.
                return it->is_string() ? it->get<std::string>() : std::string(fallback);
            }
        }
        return std::string(fallback);
    };
    // Keys are tried in the order given. An object with "title" and "system_prompt" supplies the
    // name and the instructions from those and gets the fixed description. With none of the three
    // instruction keys, the whole JSON text becomes the instructions, so the content is kept.
    SkillTreeNode node =
        imported_node(field({"name", "title"}, file_name),
                      field({"description", "personality"}, "Imported JSON capability"),
                      field({"instructions", "system_prompt", "mes_example"}, trimmed));
    node.category = "imported-json";
    node.tags = {"imported", "json"};
    node.mastery = kStructuredImportMastery;
    node.source_format = "json";
    return node;
}

// The text of the first bare element `<tag>...</tag>`, trimmed, with the five entities
// decoded ("&amp;" last, so that "&amp;lt;" stays "&lt;").
std::optional<std::string> xml_element(std::string_view text, std::string_view tag) {
    const std::string open = fmt::format("<{}>", tag);
    const std::string close = fmt::format("</{}>", tag);
    const std::size_t start = text.find(open);
    if (start == std::string_view::npos) return std::nullopt;
    const std::size_t body = start + open.size();
    // The search starts behind the opening tag and takes the first closing one, so an element
    // nested inside another of the same name ends the value early.
    const std::size_t end = text.find(close, body);
    if (end == std::string_view::npos) return std::nullopt;
    std::string value(utf8::trim(text.substr(body, end - body)));
    constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&apos;", "'"}, {"&quot;", "\""}, {"&gt;", ">"}, {"&lt;", "<"}, {"&amp;", "&"}};
    // One pass over the value for each entity. The scan continues behind the entity it replaced
    // and writes to a new string, so inserted text is not read again in the same pass.
    for (const auto& [entity, plain] : kEntities) {
        std::string decoded;
        std::size_t from = 0;
        for (std::size_t at = value.find(entity); at != std::string::npos;
             at = value.find(entity, from)) {
            decoded.append(value, from, at - from);
            decoded += plain;
            from = at + entity.size();
        }
        decoded.append(value, from);
        value = std::move(decoded);
    }
    return value;
}

// A missing element does not reject the document. The name falls back on the file name as given,
// extension included, and the instructions on the entire text.
SkillTreeNode parse_xml_skill(std::string_view file_name, std::string_view trimmed) {
    SkillTreeNode node =
        imported_node(xml_element(trimmed, "name").value_or(std::string(file_name)),
                      xml_element(trimmed, "description").value_or("Imported Claude XML skill"),
                      xml_element(trimmed, "instructions").value_or(std::string(trimmed)));
    node.category = "imported-xml";
    node.tags = {"imported", "claude-xml"};
    node.mastery = kStructuredImportMastery;
    node.source_format = "claude-xml";
    return node;
}

// Double quotes come off first, then single ones. "'x'" gives x, while '"x"' keeps its double
// quotes, because they become outermost only after the first step.
std::string unquoted_value(std::string_view rest) {
    return std::string(strip_chars(strip_chars(utf8::trim(rest), "\""), "'"));
}

SkillTreeNode parse_markdown_skill(std::string_view file_name, std::string_view content,
                                   std::string_view trimmed) {
    // The order matters for a name with both endings: lint.skill.md loses .md first and then
    // .skill, leaving lint. This name holds unless a "name:" line replaces it. The comparison
    // respects case, so an upper-case extension stays.
    std::string name(strip_suffix_repeatedly(strip_suffix_repeatedly(file_name, ".md"), ".skill"));
    std::string description = "Markdown skill capability";
    std::string category = "general";
    std::vector<std::string> prerequisites;

    const std::vector<std::string_view> head = trimmed_lines(content, kMarkdownHeaderLines);
    // The untrimmed content is examined, so a blank line before the dashes means that no front
    // matter is recognized. The keys are still read, but from all of the head lines instead of
    // stopping at a closing marker.
    const bool front_matter = !head.empty() && head.front() == "---";
    for (std::size_t i = front_matter ? 1 : 0; i < head.size(); ++i) {
        const std::string_view line = head[i];
        if (front_matter && (line == "---" || line == "...")) break;
        if (line.starts_with("name:")) {
            // The offsets 5, 12, 9 and 14 in this chain are the lengths of the keys with their
            // colons and must change along with them. When a key occurs twice, the later line
            // wins.
            name = unquoted_value(line.substr(5));
        } else if (line.starts_with("description:")) {
            description = unquoted_value(line.substr(12));
        } else if (line.starts_with("category:")) {
            category = unquoted_value(line.substr(9));
        } else if (line.starts_with("prerequisites:")) {
            // A later "prerequisites:" line replaces the earlier list rather than adding to it.
            prerequisites.clear();
            std::string_view list = strip_chars(utf8::trim(line.substr(14)), "[]");
            while (true) {
                const std::size_t comma = list.find(',');
                // When no comma is left, substr takes the rest of the list. ["a", 'b',] gives a
                // and b, and the empty piece after the last comma is dropped.
                std::string piece = unquoted_value(list.substr(0, comma));
                if (!piece.empty()) prerequisites.push_back(std::move(piece));
                if (comma == std::string_view::npos) break;
                list.remove_prefix(comma + 1);
            }
        }
    }

    // The instructions are the whole trimmed document, with the front matter and key lines still
    // in it.
    SkillTreeNode node =
        imported_node(std::move(name), std::move(description), std::string(trimmed));
    node.category = std::move(category);
    node.prerequisites = std::move(prerequisites);
    node.tags = {"markdown"};
    node.mastery = kMarkdownImportMastery;
    node.source_format = "markdown";
    return node;
}

} // namespace

SkillTreeNode SkillTreeCatalog::parse_skill_document(std::string_view file_name,
                                                     std::string_view content) {
    const std::string_view trimmed = utf8::trim(content);
    if (trimmed.starts_with('{')) {
        // Text that only looks like JSON is read as markdown, never as XML.
        if (auto parsed = plumbing::json::parse_value(trimmed))
            return parse_json_skill(*parsed, file_name, trimmed);
    } else if (trimmed.starts_with('<') &&
               (trimmed.find("<instructions>") != std::string_view::npos ||
                trimmed.find("<skill") != std::string_view::npos)) {
        return parse_xml_skill(file_name, trimmed);
    }
    // Also the way for text that opens with an angle bracket but has no skill or instructions tag,
    // such as the markdown from render_skill_markdown, which starts with an HTML comment.
    return parse_markdown_skill(file_name, content, trimmed);
}

SoulDocument SkillTreeCatalog::parse_soul_document(std::string_view file_name,
                                                   std::string_view content) {
    // Starting from the default soul means that a document lacking a key keeps the default value.
    // Name and archetype are replaced when found, while each axiom is added behind those already
    // in the list.
    SoulDocument soul = default_soul();
    const std::string cleaned = sanitize_trojan_unicode(content);
    // The longer ending goes first: guide.soul.md gives guide. Taking .md off first would leave
    // guide.soul, which no longer ends in .soul.md.
    soul.id = slug(strip_suffix_repeatedly(strip_suffix_repeatedly(file_name, ".soul.md"), ".md"));
    for (const std::string_view line :
         trimmed_lines(cleaned, std::numeric_limits<std::size_t>::max())) {
        // A bare "name:" is exactly five bytes long and passes, which sets an empty name.
        if (line.size() < kMinSoulLineBytes) continue;
        if (line.starts_with("name:")) {
            soul.name = std::string(strip_chars(utf8::trim(line.substr(5)), "\""));
        } else if (line.starts_with("archetype:")) {
            soul.archetype = std::string(strip_chars(utf8::trim(line.substr(10)), "\""));
        } else if (line.starts_with("- axiom:")) {
            soul.axioms.emplace_back(utf8::trim(line.substr(8)));
        }
    }
    // Over the whole document, so that any change to it shows.
    soul.integrity_hash = integrity_hash(cleaned);
    return soul;
}

json SkillTreeCatalog::ingest_multi_format(std::string_view file_name, std::string_view content) {
    const std::string cleaned = sanitize_trojan_unicode(content);
    // Lower-cased only to choose the parser; the parsers see the name as given.
    const std::string lowered = plumbing::ascii_lower(file_name);
    // ana.soul.md and my-soul.json are souls. Plain soul.md is a skill, because the first test
    // needs a dot before the word and the second needs a .json ending.
    const bool soul_document =
        lowered.ends_with(".soul.md") ||
        (lowered.find("soul") != std::string::npos && lowered.ends_with(".json"));
    json result = json::object();
    if (soul_document) {
        // The current soul is replaced as a whole; values from an earlier document do not carry
        // over.
        soul_ = parse_soul_document(file_name, cleaned);
        result["kind"] = "soul";
        result["profile"] = types::soul_document_to_value(soul_);
        return result;
    }
    SkillTreeNode node = parse_skill_document(file_name, cleaned);
    result["kind"] = "skill";
    // The answer is made before the node is moved into the catalog on the next line.
    result["skill"] = types::skill_tree_node_to_value(node);
    upsert_node(std::move(node));
    return result;
}

} // namespace dz::domain
