// The workspace `.env` reader of the user configuration module.

#include <string>
#include <string_view>

#include "infrastructure/search/search_tools.hpp"
#include "plumbing/utf8.hpp"
#include "ui/user_config.hpp"

namespace dz::ui {

namespace {

// Joined to the workspace path in read_dotenv_map.
constexpr std::string_view kDotenvFileName = ".env";
constexpr std::string_view kExportPrefix = "export ";

std::string_view trim(std::string_view s) { return plumbing::utf8::trim(s); }

// Removes each c found at either end, not one matched pair, so a value made of quotes alone comes
// back empty.
std::string_view strip_edge_chars(std::string_view s, char c) {
    while (!s.empty() && s.front() == c) s.remove_prefix(1);
    while (!s.empty() && s.back() == c) s.remove_suffix(1);
    return s;
}

// The value as written after "=", already trimmed. Quoted values keep a "#" and lose
// their quotes; anything else ends at the first "#".
std::string_view dotenv_value(std::string_view raw) {
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
        // Double quotes come off before single ones: "'x'" in both kinds gives x.
        return strip_edge_chars(strip_edge_chars(raw, '"'), '\'');
    }
    // For abc # note the cut leaves a trailing space, which the second trim removes to give abc.
    if (auto hash = raw.find('#'); hash != std::string_view::npos) return trim(raw.substr(0, hash));
    return raw;
}

void read_dotenv_line(std::string_view line, std::map<std::string, std::string>& out) {
    line = trim(line);
    if (line.empty() || line.front() == '#') return;
    // The prefix includes its space, so a key such as exported is not shortened.
    if (line.size() >= kExportPrefix.size() && line.starts_with(kExportPrefix)) {
        line = trim(line.substr(kExportPrefix.size()));
    }
    // Splits at the first equals sign, so URL=a=b gives the value a=b.
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    const auto key = trim(line.substr(0, eq));
    const auto value = dotenv_value(trim(line.substr(eq + 1)));
    // An empty value is skipped and does not erase: after A=1, a line A= keeps 1, while A=2
    // replaces it.
    if (key.empty() || value.empty()) return;
    out.insert_or_assign(std::string(key), std::string(value));
}

} // namespace

std::map<std::string, std::string> VavevivUserConfig::read_dotenv_map(const std::filesystem::path& workspace) {
    std::map<std::string, std::string> out;
    auto text = infrastructure::search_tools::read_text_file_bounded(workspace / kDotenvFileName, kMaxDotenvBytes);
    if (!text) return out;

    // A view into text, which must stay alive through the loop; the map receives copies.
    std::string_view rest = *text;
    while (!rest.empty()) {
        const auto newline = rest.find('\n');
        auto line = rest.substr(0, newline);
        // A last line without a line feed is still read, then ends the loop.
        rest = newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        read_dotenv_line(line, out);
    }
    return out;
}

} // namespace dz::ui
