#include "plumbing/dom_and_cua/html_dom.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "plumbing/ascii_text.hpp"
#include "plumbing/dom_and_cua.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing::dom_and_cua {

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> kSkippedBlocks = {"script", "style", "svg", "noscript"};
constexpr std::array<std::string_view, 8> kInteractiveTags = {"A",      "BUTTON", "DETAILS", "INPUT",
                                                              "OPTION", "SELECT", "SUMMARY", "TEXTAREA"};
// Compared exactly: "Button" is not a button role.
constexpr std::array<std::string_view, 8> kInteractiveRoles = {"tab",     "link",     "button",   "switch",
                                                               "textbox", "checkbox", "menuitem", "combobox"};
constexpr std::string_view kUntitled = "Untitled Document";

bool is_attribute_separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// `html_attribute` on a tag text whose lower-cased copy is already at hand.
std::optional<std::string> attribute_in(std::string_view tag_text, std::string_view lowered_tag,
                                        std::string_view lowered_name) {
    for (const char quote : {'"', '\''}) {
        std::string pattern(lowered_name);
        pattern += '=';
        pattern += quote;
        std::size_t from = 0;
        while (from <= lowered_tag.size()) {
            const std::size_t at = lowered_tag.find(pattern, from);
            if (at == std::string_view::npos) break;
            if (at != 0 && !is_attribute_separator(lowered_tag[at - 1])) {
                from = at + 1;
                continue;
            }
            const std::size_t start = at + pattern.size();
            const std::size_t end = tag_text.find(quote, start);
            if (end == std::string_view::npos) break;  // unclosed: try the other quote
            return std::string(utf8::trim(tag_text.substr(start, end - start)));
        }
    }
    return std::nullopt;
}

// Appends the text's words, split at Unicode white space and joined with single blanks,
// stopping once the output holds `max_chars` characters. Bytes that are not UTF-8 are kept
// and count as one character per invalid run. `in_tag` (when given) makes the pass the
// visible-text one: "<" and ">" separate words and toggle whether characters are dropped.
void append_words(std::string& out, std::string_view text, std::size_t max_chars, bool* in_tag) {
    std::size_t chars = utf8::char_count(out);
    bool pending_blank = false;
    std::size_t offset = 0;
    while (offset < text.size() && chars < max_chars) {
        const utf8::Step step = utf8::decode_at(text, offset);
        const std::string_view piece = text.substr(offset, step.length);
        offset += step.length;
        if (in_tag && step.valid && (step.code_point == U'<' || step.code_point == U'>')) {
            *in_tag = step.code_point == U'<';
            pending_blank = true;
            continue;
        }
        if (in_tag && *in_tag) continue;
        if (step.valid && utf8::is_white_space(step.code_point)) {
            pending_blank = true;
            continue;
        }
        if (pending_blank && !out.empty()) {
            out += ' ';
            if (++chars == max_chars) break;
        }
        pending_blank = false;
        out.append(piece);
        ++chars;
    }
}

std::string joined_words(std::string_view text) {
    std::string out;
    append_words(out, text, static_cast<std::size_t>(-1), nullptr);
    return out;
}

// The text with each skipped block, from its opening tag to its closing tag, replaced by one
// blank. One output-building pass per block name; the lower-cased copy is carried along so
// it is never rebuilt. A block that is opened and never closed stops the search for that
// name and stays as it is.
void remove_skipped_blocks(std::string& text, std::string& lowered) {
    std::string next;
    std::string next_lowered;
    for (const std::string_view name : kSkippedBlocks) {
        const std::string open = "<" + std::string(name);
        const std::string close = "</" + std::string(name) + ">";
        next.clear();
        next_lowered.clear();
        std::size_t pos = 0;
        bool changed = false;
        for (;;) {
            const std::size_t start = lowered.find(open, pos);
            if (start == std::string::npos) break;
            const std::size_t end = lowered.find(close, start);
            if (end == std::string::npos) break;
            next.append(text, pos, start - pos);
            next_lowered.append(lowered, pos, start - pos);
            next += ' ';
            next_lowered += ' ';
            pos = end + close.size();
            changed = true;
        }
        if (!changed) continue;
        next.append(text, pos);
        next_lowered.append(lowered, pos);
        text.swap(next);
        lowered.swap(next_lowered);
    }
}

std::string page_title(std::string_view text, std::string_view lowered) {
    const std::size_t open = lowered.find("<title");
    if (open == std::string_view::npos) return std::string(kUntitled);
    const std::size_t gt = lowered.find('>', open);
    if (gt == std::string_view::npos) return std::string(kUntitled);
    const std::size_t close = lowered.find("</title>", gt + 1);
    if (close == std::string_view::npos) return std::string(kUntitled);
    return joined_words(text.substr(gt + 1, close - gt - 1));
}

// The ">" that ends the tag opened at `lt`; a ">" between a pair of quotes does not count.
std::size_t tag_end(std::string_view text, std::size_t lt) {
    char quote = 0;
    for (std::size_t i = lt + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return std::string_view::npos;
}

std::string upper_tag_name(std::string_view tag_text) {
    std::string name;
    for (const char c : tag_text) {
        if (!is_ascii_alnum(c) && c != '-') break;
        name += is_ascii_lower(c) ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return name;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& table, std::string_view value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}

json interactive_elements(std::string_view text, std::size_t limit) {
    json elements = json::array();
    std::size_t pos = 0;
    while (elements.size() < limit) {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) break;
        const std::size_t gt = tag_end(text, lt);
        if (gt == std::string_view::npos) break;
        pos = gt + 1;
        const std::string_view tag_text = utf8::trim(text.substr(lt + 1, gt - lt - 1));
        if (tag_text.empty() || tag_text.front() == '!' || tag_text.front() == '/' || tag_text.front() == '?') continue;

        const std::string tag = upper_tag_name(tag_text);
        const std::string lowered = ascii_lower(tag_text);
        const auto attribute = [&](std::string_view name) { return attribute_in(tag_text, lowered, name); };
        const auto role_attribute = attribute("role");
        const bool interactive = listed(kInteractiveTags, tag) ||
                                 (role_attribute && listed(kInteractiveRoles, *role_attribute)) ||
                                 attribute("onclick").has_value();
        if (!interactive) continue;

        const std::string id = attribute("id").value_or("");
        const std::string tag_lower = ascii_lower(tag);
        std::optional<std::string> label_attribute;
        for (const std::string_view name : {"aria-label", "placeholder", "name", "title"})
            if ((label_attribute = attribute(name))) break;

        const std::size_t next_lt = text.find('<', pos);
        const std::string_view after = text.substr(pos, next_lt == std::string_view::npos ? text.npos : next_lt - pos);
        const std::string own_text = joined_words(utf8::truncate_to_bytes(after, kMaxElementTextBytes));

        std::string label;
        if (label_attribute && !label_attribute->empty()) label = *label_attribute;
        else if (!own_text.empty()) label = own_text;
        else if (!id.empty()) label = "#" + id;
        else label = tag_lower;

        const std::size_t som_id = elements.size() + 1;
        std::string selector = id.empty() ? tag_lower + "[data-som='" + std::to_string(som_id) + "']" : "#" + id;
        const std::string role = role_attribute && !role_attribute->empty() ? *role_attribute : tag_lower;
        elements.push_back(json{{"href", attribute("href").value_or("")},
                                {"id", id},
                                {"inputType", attribute("type").value_or("")},
                                {"label", std::move(label)},
                                {"role", role},
                                {"selector", std::move(selector)},
                                {"somId", som_id},
                                {"tag", tag}});
    }
    return elements;
}

} // namespace

std::optional<std::string> html_attribute(std::string_view tag_text, std::string_view name) {
    return attribute_in(tag_text, ascii_lower(tag_text), ascii_lower(name));
}

json snapshot_html_dom(std::string_view html, std::string_view url, std::uint64_t max_elements) {
    std::string text(utf8::truncate_to_bytes(html, kMaxHtmlScanBytes));
    std::string lowered = ascii_lower(text);
    remove_skipped_blocks(text, lowered);

    std::string title = page_title(text, lowered);
    const std::size_t limit =
        max_elements == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(max_elements, kMaxDomElements));
    json elements = interactive_elements(text, limit);

    std::string digest;
    digest.reserve(std::min<std::size_t>(text.size(), 8192));
    bool in_tag = false;
    append_words(digest, text, kMaxTextDigestChars, &in_tag);

    const std::size_t count = elements.size();
    const std::size_t digest_bytes = digest.size();
    return json{{"compressedByteLength", digest_bytes},
                {"interactiveCount", count},
                {"interactiveElements", std::move(elements)},
                {"rawByteLength", html.size()},
                {"textDigest", std::move(digest)},
                {"title", std::move(title)},
                {"url", redact_cdp_url(url)}};
}

} // namespace dz::plumbing::dom_and_cua
