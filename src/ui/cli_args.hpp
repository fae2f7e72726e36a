#pragma once
// The program's argument words turned into one record, and the help text.
//
// The parser never prints and always yields a record; a mistake it finds (an option it does
// not know, an option without its value, a prompt split over several words) is kept in
// `usage_error`, and the program refuses to run anything then. The last mode word wins,
// except after a help word, where a mode word names the mode whose usage is wanted. Values
// are kept exactly as typed; the modes interpret them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plumbing/result.hpp"

namespace dz::ui {

// Width of the left column of the help's command and option rows.
inline constexpr std::size_t kHelpCommandColumn = 31;

// What the program was asked to do. Two variants carry data: `Models` its `refresh` flag,
// `ConfigSet` its key and value.
struct CliMode {
    enum class Kind : std::uint8_t {
        Flight,
        Bench,
        Smoke,
        Stdio,
        Run,
        Repl,
        Doctor,
        Context,
        Receipts,
        PreviewRequest,
        Models,
        Providers,
        Init,
        Demo,
        Tools,
        ConfigShow,
        ConfigSet,
        Help,
        Version,
    };

    Kind kind = Kind::Repl;
    bool refresh = false;  // Models only
    std::string key;       // ConfigSet only
    std::string value;     // ConfigSet only

    static CliMode of(Kind kind) { return CliMode{kind, false, {}, {}}; }
    static CliMode models(bool refresh) { return CliMode{Kind::Models, refresh, {}, {}}; }
    static CliMode config_set(std::string key, std::string value) {
        return CliMode{Kind::ConfigSet, false, std::move(key), std::move(value)};
    }

    bool operator==(const CliMode&) const = default;
};

struct CliArgs {
    std::string format = "text";
    // As written (not resolved); the current folder by default.
    std::filesystem::path cwd;
    std::optional<std::filesystem::path> output;
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::optional<std::string> endpoint;
    std::optional<std::string> reasoning;
    std::optional<std::string> wire;
    std::optional<std::string> profile;
    std::optional<std::string> prompt;
    std::optional<std::string> tests_dir;
    CliMode mode;
    bool stress = false;
    bool last = false;
    // Set when the prompt came from a bare word rather than from "run", "-p" or "--prompt".
    bool prompt_is_bare_word = false;
    // For `Help`: the mode whose usage `help <mode>` or `<mode> --help` asked for.
    std::optional<CliMode::Kind> help_topic;
    // For `Help`: a word after it that names no command (`help frobnicate`); the program
    // says so and fails.
    std::optional<std::string> help_unknown_topic;
    // The format option as written ("--json" or "--format"), when one was given.
    std::optional<std::string> format_option;
    // Every other option as written ("-o", "--effort", "--stress"), in order, the workspace
    // option aside: a mode that does not read one refuses it.
    std::vector<std::string> option_words;
    // The first usage mistake, as "unknown option '--bogus'"; the program then ends with
    // status 2 before anything runs.
    std::optional<std::string> usage_error;

    bool operator==(const CliArgs&) const = default;
};

// The word after which every word is a word, not an option ("run -- -v").
inline constexpr std::string_view kEndOfOptions = "--";

// The prompt value that asks for the instruction on standard input ("-p -").
inline constexpr std::string_view kPromptFromStandardInput = "-";

// The process's current folder, or "." when it cannot be determined.
std::filesystem::path current_folder_or_dot();

// The words after the program path. Every word must be UTF-8; the error names the first
// that is not ("argument 2 is not valid UTF-8", counting from 1 after the program path).
Result<CliArgs> parse_args(int argc, const char* const* argv);

// The parse itself.
CliArgs parse_args_from(std::vector<std::string> words);

// Whether an output format text asks for JSON: exactly four bytes, "json" in any ASCII case.
bool is_json_format(std::string_view format);

// One row of the help: the command or option, and what it does.
struct HelpRow {
    std::string_view left;
    std::string_view description;
};

// The rows of the help's OPTIONS section, in their order.
std::span<const HelpRow> help_option_rows();

// The help text, and the help text written to standard output.
std::string help_text();
void print_help();

} // namespace dz::ui
