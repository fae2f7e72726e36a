// Recognition of slash commands, the routing table and the fixed help, quickstart and tour
// texts.

#include "core/slash_commands.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/slash_commands_internal.hpp"
#include "plumbing/ascii_text.hpp"
#include "plumbing/json/value.hpp"
#include "plumbing/json/writer.hpp"
#include "plumbing/utf8.hpp"

namespace dz::core {

namespace {

// The size counts elements, not source lines: adjacent literals without a comma between them form
// one element, as in the "/mode" entry. A comma lost between two entries would still compile,
// merging them and leaving an empty last element that shows up as a trailing newline. Listing a
// command here does not make it recognized; `parse_slash_command` goes by `kSlashCommandWords`
// alone.
constexpr std::array<std::string_view, 33> kHelpLines = {
    "Available slash commands:",
    "  /mode [posture]     - Inspect or step 5-stop posture "
    "(ask|accept-edits|plan|auto-review|full-access)",
    "  /preview-request    - Zero-side-effect outbound wire manifest & byte accounting",
    "  /receipts [last] [json] - Inspect prose-free turn audit receipts (vaveviv.receipt/v1)",
    "  /turn [inspect|undo]- Inspect latest turn receipt & KV-pin or undo last turn",
    "  /undo [--force]     - Path-scoped CAS turn rollback (protects post-turn manual edits)",
    "  /restore <snap_id>  - Restore full workspace tree from CAS snapshot ID",
    "  /context [json]     - Visual token budget HUD, KV-cache prefix, and tool routing",
    "  /prompt [mode]      - Inspect active system prompt (prefix|compact|specialist|json)",
    "  /stats              - Session, arena, cache, and token statistics",
    "  /vfs                - Show staged Virtual File System changes",
    "  /diff               - Render unified diff of staged VFS, CAS turn, or session changes",
    "  /commit | /discard  - Commit or discard staged VFS mutations",
    "  /tools              - List core, unlocked (8-LRU), and deferred built-in tools (31 total)",
    "  /memory [query]     - List or search persistent ZIVI-MEMORY/1 facts",
    "  /skills | /soul     - Inspect SKILL.md manifests, Skill Tree DAG, and Soul persona",
    "  /forge <prompt>     - Synthesize a new custom skill into the Skill Tree DAG",
    "  /doctor             - Audit Computer Use SLA health, CAS status, and DAG integrity",
    "  /computer [action]  - Capture or inspect Set-of-Marks Virtual Display state",
    "  /spatial [target]   - Audit spatial grounding health or ground a UI selector",
    "  /browser [url]      - Navigate or snapshot interactive Set-of-Marks DOM tree",
    "  /vision [path]      - Decode binary image header metadata or generate test SVG",
    "  /diridu | /swarm    - Classify task into Zer Ozevuv 7-specialist swarm DAG",
    "  /compact            - Force rolling ZIVI-CONTEXT/1 compaction",
    "  /provider [id|list] - Inspect or switch across 65+ riveruvu providers & wire dialects",
    "  /profile [id|list]  - Inspect or switch Agent Profile & Ruzedozev CI policy (/ci, /daz)",
    "  /model [name|auto]  - Inspect or switch active model (or same-provider auto routing)",
    "  /reasoning [level]  - Inspect or set reasoning effort (low|medium|high|xhigh|off)",
    "  /snapshot           - Capture holistic session + VFS + CAS disk snapshot",
    "  /snapshots          - List captured snapshots and CAS checkpoints",
    "  /rewind [snap-N|N]  - Rewind session + workspace disk to snapshot or drop last N msgs",
    "  /clear              - Clear conversation messages and reset arena",
    "  /health             - Runtime health, workspace revision, posture, and queue diagnostics",
};

// The "/mode" entry is again two literals in one element, which is how the text comes to 10 lines.
constexpr std::array<std::string_view, 10> kQuickstartLines = {
    "DOVOZAD-UDIZA Quickstart Guide:",
    "  1. Configure AI Provider (or zero-config local Ollama):",
    "     - OpenAI / Anthropic / Gemini / DeepSeek / OpenRouter env keys supported",
    "     - Or zero-key Ollama: dovozad-udiza --provider ollama -m llama3.2",
    "  2. Posture & Audit Commands:",
    "     /mode            - Cycle 5-stop posture (Ask -> Accept Edits -> Plan -> Auto-Review -> "
    "Full Access)",
    "     /preview-request - Inspect exact outbound JSON bytes & KV-cache fingerprint",
    "     /receipts        - View prose-free CAS turn receipts (vaveviv.receipt/v1)",
    "     /undo            - Roll back last turn's file mutations with conflict detection",
    "     /diff            - Render unified LCS diff (works even outside git repos)",
};

// Two elements: the title, and one long line built from two literals.
constexpr std::array<std::string_view, 2> kTourLines = {
    "DOVOZAD-UDIZA Zero-Key Guided Tour:",
    "  Run `dovozad-udiza demo` to verify Arena Slab, VFS Sandbox, CAS Receipts, and Flight Suite "
    "offline.",
};

// Newlines go between lines only, so the text has no trailing one, and an empty span gives an
// empty string.
std::string joined(std::span<const std::string_view> lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

// The byte offset of the first white-space character, or the text's size.
std::size_t first_white_space(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        // Decoding whole characters lets white space outside ASCII end the word too. An invalid
        // sequence never counts as white space and is stepped over, and the minimum step of 1
        // keeps the loop moving even if a decoded length is 0.
        const auto step = plumbing::utf8::decode_at(text, offset);
        if (step.valid && plumbing::utf8::is_white_space(step.code_point)) return offset;
        offset += std::max<std::size_t>(step.length, 1);
    }
    return text.size();
}

} // namespace

// Splits the input into a lower-case command word, slash included, and its trimmed arguments: "
// /Model  Foo " becomes "/model" and "Foo". None means the input is not a command, which
// `handle_slash_command` passes on so that it becomes an ordinary turn.
std::optional<SlashInvocation> parse_slash_command(std::string_view input) {
    const std::string_view trimmed = plumbing::utf8::trim(input);
    if (trimmed.empty() || trimmed.front() != '/') return std::nullopt;
    const std::size_t split = first_white_space(trimmed);
    // Only the word is lowered; the arguments keep their case, which matters for paths and names.
    std::string word = plumbing::ascii_lower(trimmed.substr(0, split));
    // The whole word must be in the table, with no prefix matching. Input that merely starts with
    // a slash, such as the path "/usr/bin", is looked up as one word and is left to the model
    // unless the table lists it.
    if (std::ranges::find(kSlashCommandWords, std::string_view(word)) == kSlashCommandWords.end()) {
        return std::nullopt;
    }
    // With no white space after the word, `split` equals the text's size; `substr` accepts that
    // offset and yields empty arguments.
    return SlashInvocation{std::move(word), plumbing::utf8::trim(trimmed.substr(split))};
}

std::string slash_help_text() { return joined(kHelpLines); }
std::string slash_quickstart_text() { return joined(kQuickstartLines); }
std::string slash_tour_text() { return joined(kTourLines); }

SlashCommands::SlashCommands(SlashCommandServices services) : services_(std::move(services)) {}

// Parses first, answers the fixed texts directly, then offers the call to three groups of handlers
// in turn. Only a parse failure returns none; from there on there is always a reply, even if it is
// empty.
std::optional<std::string> SlashCommands::handle_slash_command(AgentEngine& engine,
                                                               std::string_view input) const {
    const auto parsed = parse_slash_command(input);
    if (!parsed) return std::nullopt;
    // A view into `parsed`, which has to stay alive until the handlers below have returned.
    const std::string_view word = parsed->word;
    if (word == "/help") return slash_help_text();
    if (word == "/quickstart" || word == "/guide") return slash_quickstart_text();
    if (word == "/demo") return slash_tour_text();
    // Built after the fixed texts, which need neither the engine nor the services.
    const slash::Invocation call{engine, word, parsed->arguments, services_};
    // A handler returns none for "not mine", and the first engaged result ends the search. The
    // test is for presence, not content, so an empty string from a handler is a reply as well and
    // stops the later groups from seeing the command.
    if (auto reply = slash::run_history_command(call)) return reply;
    if (auto reply = slash::run_settings_command(call)) return reply;
    if (auto reply = slash::run_family_command(call)) return reply;
    // Every word of the table has a handler above; a word without one still gets a reply,
    // because a matched command never becomes a model turn.
    return std::string();
}

namespace slash {

std::string compact(const nlohmann::json& value) { return plumbing::json::to_compact(value); }
std::string indented(const nlohmann::json& value) { return plumbing::json::to_indented(value); }

// Writes the paths as a one-line list with JSON quoting, so a quote or backslash within a path
// cannot break the list. Two paths a and b give ["a", "b"], and no paths give [].
std::string path_list(std::span<const std::string> paths) {
    std::string text = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) text += ", ";
        plumbing::json::append_quoted(text, paths[i]);
    }
    text += ']';
    return text;
}

std::string lowered(std::string_view text) { return plumbing::ascii_lower(text); }

} // namespace slash

} // namespace dz::core
