/*
 * Turns the argument words into one CliArgs record in a single pass from left to right. parse_args
 * checks and copies the words, and parse_args_from walks the copy by index, stepping over each
 * value an option takes so that it is not read again as a word. The order of the tests in the loop
 * matters, since a word reaches a later test only when the earlier ones let it by; bare words come
 * last. A mistake does not stop the pass, and the checks that need the whole line follow the loop.
 */
#include "ui/cli_args.hpp"

#include <algorithm>
#include <array>
#include <system_error>
#include <utility>

#include "plumbing/ascii_text.hpp"
#include "plumbing/utf8.hpp"

namespace dz::ui {

namespace {

using Kind = CliMode::Kind;

struct ModeWord {
    std::string_view word;
    Kind kind;
};

// Words that select a mode on their own. "run", "-p", "--prompt", "config", "models",
// "--models" and the help words have rules of their own below.
constexpr std::array kModeWords = {
    ModeWord{"flight", Kind::Flight},
    ModeWord{"--flight", Kind::Flight},
    ModeWord{"--benchmark-flight", Kind::Flight},
    ModeWord{"bench", Kind::Bench},
    ModeWord{"--bench", Kind::Bench},
    ModeWord{"smoke", Kind::Smoke},
    ModeWord{"--smoke", Kind::Smoke},
    ModeWord{"stdio", Kind::Stdio},
    ModeWord{"--stdio", Kind::Stdio},
    ModeWord{"--worker", Kind::Stdio},
    ModeWord{"--desktop-worker", Kind::Stdio},
    ModeWord{"--desktop-account", Kind::Stdio},
    ModeWord{"doctor", Kind::Doctor},
    ModeWord{"--doctor", Kind::Doctor},
    ModeWord{"context", Kind::Context},
    ModeWord{"--context", Kind::Context},
    ModeWord{"receipts", Kind::Receipts},
    ModeWord{"--receipts", Kind::Receipts},
    ModeWord{"preview-request", Kind::PreviewRequest},
    ModeWord{"--preview-request", Kind::PreviewRequest},
    ModeWord{"providers", Kind::Providers},
    ModeWord{"--providers", Kind::Providers},
    ModeWord{"init", Kind::Init},
    ModeWord{"setup", Kind::Init},
    ModeWord{"--init", Kind::Init},
    ModeWord{"demo", Kind::Demo},
    ModeWord{"tour", Kind::Demo},
    ModeWord{"tutorial", Kind::Demo},
    ModeWord{"--demo", Kind::Demo},
    ModeWord{"tools", Kind::Tools},
    ModeWord{"--tools", Kind::Tools},
    ModeWord{"version", Kind::Version},
    ModeWord{"-v", Kind::Version},
    ModeWord{"-V", Kind::Version},
    ModeWord{"--version", Kind::Version},
};

// The match is exact and case-sensitive, which is why "-v" and "-V" each have an entry.
std::optional<Kind> plain_mode_of(std::string_view word) {
    for (const auto& entry : kModeWords) {
        if (entry.word == word) return entry.kind;
    }
    return std::nullopt;
}

// The field a value option fills, or nothing when the word is no value option.
std::optional<std::string>* text_option_of(CliArgs& args, std::string_view word) {
    // The pointer leads into the caller's record, so the caller can fill the field without knowing
    // which one it is. It must not outlive that record.
    if (word == "-m" || word == "--model") return &args.model;
    if (word == "--provider") return &args.provider;
    if (word == "--endpoint") return &args.endpoint;
    if (word == "--reasoning" || word == "--effort") return &args.reasoning;
    if (word == "--wire") return &args.wire;
    if (word == "--profile") return &args.profile;
    if (word == "--tests-dir") return &args.tests_dir;
    return nullptr;
}

bool is_path_or_format_option(std::string_view word) {
    return word == "--cwd" || word == "--format" || word == "-o" || word == "--output";
}

// The last branch takes whatever is neither "--cwd" nor "--format" as the output option, so
// is_path_or_format_option must have accepted the word first.
void store_path_or_format(CliArgs& args, std::string_view option, std::string value) {
    if (option == "--cwd") args.cwd = std::move(value);
    else if (option == "--format") {
        args.format = std::move(value);
        args.format_option = std::string(option);
    } else
        args.output = std::filesystem::path(std::move(value));
}

// "run" belongs here because it takes the word after it as the prompt, just as "-p" does.
bool is_prompt_option(std::string_view word) { return word == "run" || word == "-p" || word == "--prompt"; }

bool is_help_word(std::string_view word) { return word == "help" || word == "-h" || word == "--help"; }

} // namespace

std::filesystem::path current_folder_or_dot() {
    std::error_code ec;
    // The overload with an error code does not throw when the folder cannot be read, for instance
    // because it was removed; the fallback is then ".".
    auto here = std::filesystem::current_path(ec);
    if (ec || here.empty()) return ".";
    return here;
}

Result<CliArgs> parse_args(int argc, const char* const* argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes an empty word, because a string_view must not be built from a null
        // pointer.
        std::string_view word = argv[i] != nullptr ? argv[i] : "";
        if (!plumbing::utf8::is_valid(word)) {
            return std::unexpected(Error::text("argument " + std::to_string(i) + " is not valid UTF-8"));
        }
        words.emplace_back(word);
    }
    return parse_args_from(std::move(words));
}

CliArgs parse_args_from(std::vector<std::string> words) {
    CliArgs args;
    args.cwd = current_folder_or_dot();

    // The whole line is searched beforehand because "models" may come before or after the refresh
    // word, and its mode is built at the moment it is met.
    const bool refresh_anywhere = std::ranges::any_of(words, [](const std::string& w) {
        return w == "refresh" || w == "--refresh";
    });
    // Only the first mistake is reported; the rest of the words are still read, so that a
    // later help word still names its topic.
    const auto refuse = [&](std::string text) {
        if (!args.usage_error) args.usage_error = std::move(text);
    };
    // After a help word, a mode word names the mode whose usage is wanted.
    const auto choose_mode = [&](CliMode mode) {
        // In `help doctor bench` the first mode word becomes the topic and the second is dropped.
        // Help mode itself is not left again.
        if (args.mode.kind == Kind::Help) {
            if (!args.help_topic) args.help_topic = mode.kind;
            return;
        }
        args.mode = std::move(mode);
    };
    const auto ask_help = [&](std::optional<Kind> topic) {
        if (args.mode.kind != Kind::Help) {
            // `doctor --help` turns the mode chosen so far into the topic. Repl is the default
            // when no mode was named, so a lone `--help` gets no topic.
            if (!topic && args.mode.kind != Kind::Repl) topic = args.mode.kind;
            args.mode = CliMode::of(Kind::Help);
        }
        if (topic && !args.help_topic) args.help_topic = topic;
    };
    // Bare words that came after the prompt; the prompt is one argument, so these would be
    // lost.
    std::vector<std::string> stray_words;
    // "run" was followed by options: the next word that is none is the prompt.
    bool run_awaits_prompt = false;

    // After "--" every word is a word, never an option or a mode: `run -- -v` sends "-v".
    bool options_ended = false;

    const std::size_t count = words.size();
    for (std::size_t i = 0; i < count; ++i) {
        // This refers into the vector and is no copy. Values are moved out of later elements only,
        // so the word can still be quoted in a message after its value is gone.
        const std::string& word = words[i];
        const bool has_next = i + 1 < count;

        // Only the first "--" ends the options; a second one is an ordinary word and may be the
        // prompt.
        if (!options_ended && word == kEndOfOptions) {
            options_ended = true;
            continue;
        }
        if (options_ended) {
            if (args.mode.kind == Kind::Help) {
                if (!args.help_topic && !args.help_unknown_topic) args.help_unknown_topic = word;
            } else if (!args.prompt && (args.mode.kind == Kind::Repl ||
                                        (run_awaits_prompt && args.mode.kind == Kind::Run))) {
                args.prompt = word;
                // `-- hi` starts from Repl and counts as a bare word. In `run -- -v` the "run" has
                // already set the mode to Run and awaits its prompt, so "-v" does not.
                args.prompt_is_bare_word = args.mode.kind == Kind::Repl && !run_awaits_prompt;
                args.mode = CliMode::of(Kind::Run);
            } else if (args.mode.kind == Kind::Run) {
                stray_words.push_back(word);
            } else {
                refuse("unexpected argument '" + word + "'");
            }
            continue;
        }

        if (is_help_word(word)) {
            ask_help(std::nullopt);
            continue;
        }
        // This comes before the bare words, so `demo` alone selects a mode. To send it as a prompt
        // takes `run demo` or `-- demo`.
        if (auto kind = plain_mode_of(word)) {
            choose_mode(CliMode::of(*kind));
            continue;
        }
        if (word == "models" || word == "--models") {
            choose_mode(CliMode::models(refresh_anywhere));
            continue;
        }
        if (auto* field = text_option_of(args, word)) {
            args.option_words.push_back(word);
            // The next word is taken whatever it looks like: `--model -v` stores "-v" as the model
            // and does not ask for the version.
            if (has_next) *field = std::move(words[++i]);
            else refuse("option '" + word + "' needs a value");
            continue;
        }
        if (is_path_or_format_option(word)) {
            if (word == "-o" || word == "--output") args.option_words.push_back(word);
            if (has_next) {
                store_path_or_format(args, word, std::move(words[i + 1]));
                ++i;
            } else {
                refuse("option '" + word + "' needs a value");
            }
            continue;
        }
        if (is_prompt_option(word)) {
            // After a help word, "run" is only a topic. The word after it is not consumed as a
            // prompt.
            if (args.mode.kind == Kind::Help) {
                ask_help(Kind::Run);
                continue;
            }
            if (!has_next) {
                refuse(word == "run" ? std::string("'run' needs a prompt")
                                     : "option '" + word + "' needs a value");
                continue;
            }
            // `run help` therefore shows usage; `run -- help` sends the word "help" as the prompt.
            if (is_help_word(words[i + 1])) {
                ++i;
                ask_help(Kind::Run);
                continue;
            }
            // Options may follow "run"; its prompt is then the first word that is none.
            if (word == "run" && words[i + 1].starts_with('-') && words[i + 1] != kPromptFromStandardInput) {
                run_awaits_prompt = true;
                choose_mode(CliMode::of(Kind::Run));
                continue;
            }
            args.prompt = std::move(words[++i]);
            args.prompt_is_bare_word = false;
            // A later explicit prompt replaces an earlier one, and the stray words belonged to the
            // old one: `a b -p c` ends with the prompt "c" and no complaint about "b".
            stray_words.clear();
            choose_mode(CliMode::of(Kind::Run));
            continue;
        }
        if (word == "--json") {
            args.format = "json";
            args.format_option = word;
            continue;
        }
        if (word == "--stress") {
            args.stress = true;
            args.option_words.push_back(word);
            continue;
        }
        if (word == "--last") {
            args.last = true;
            args.option_words.push_back(word);
            continue;
        }
        if (word == "--refresh") {
            if (args.mode.kind == Kind::Models) args.mode.refresh = true;
            args.option_words.push_back(word);
            continue;
        }
        if (word == "config") {
            // Only "show" and "set <KEY> <VALUE>" follow: anything else would show the
            // configuration and let the user believe a setting changed.
            if (has_next && words[i + 1] == "set") {
                // The key and value sit at i + 2 and i + 3, so with "config" at 0 at least four
                // words are needed. Both are taken as they are, even with a leading dash.
                if (i + 3 < count) {
                    choose_mode(CliMode::config_set(std::move(words[i + 2]), std::move(words[i + 3])));
                    i += 3;
                } else {
                    refuse("'config set' needs a key and a value: dovozad-udiza config set <KEY> <VALUE>");
                    // This ends the loop, so that a key left without its value is not read as a
                    // mode or a prompt.
                    i = count;
                }
            } else if (has_next && words[i + 1] == "show") {
                choose_mode(CliMode::of(Kind::ConfigShow));
                i += 1;
            } else if (has_next && is_help_word(words[i + 1])) {
                ask_help(Kind::ConfigSet);
                i += 1;
            } else if (has_next && !words[i + 1].starts_with('-')) {
                refuse("unknown config command '" + words[i + 1] +
                       "': use 'config show' or 'config set <KEY> <VALUE>'");
                i += 1;
            } else {
                // Reached when nothing or an option follows. The option is not consumed: in
                // `config --json` the next round reads it.
                choose_mode(CliMode::of(Kind::ConfigShow));
            }
            continue;
        }
        // Options and their values were handled above, so what arrives here can be the awaited
        // prompt. A lone "-" is let through although it starts with a dash, as it stands for
        // standard input.
        if (run_awaits_prompt && !args.prompt && args.mode.kind == Kind::Run &&
            (word == kPromptFromStandardInput || !word.starts_with('-'))) {
            args.prompt = word;
            args.prompt_is_bare_word = false;
            continue;
        }
        if (word.starts_with('-')) {
            refuse("unknown option '" + word + "'");
            continue;
        }
        // Only the first unknown word is kept, and only while no topic is known: `help doctor xyz`
        // still shows the usage of doctor.
        if (args.mode.kind == Kind::Help && !args.help_topic && !args.help_unknown_topic) {
            args.help_unknown_topic = word;
            continue;
        }
        // The first bare word in the default mode is the prompt and switches to Run, so the bare
        // words after it count as stray: `fix the bug` gives the prompt "fix" and the strays "the"
        // and "bug".
        if (!args.prompt && args.mode.kind == Kind::Repl) {
            args.prompt = word;
            args.prompt_is_bare_word = true;
            args.mode = CliMode::of(Kind::Run);
        } else if (args.mode.kind == Kind::Run) {
            stray_words.push_back(word);
        }
    }
    // This can be told only after the last word, since options may stand between "run" and its
    // prompt. The mode is tested again because a later mode or help word may have replaced Run.
    if (args.mode.kind == Kind::Run && run_awaits_prompt && !args.prompt) refuse("'run' needs a prompt");
    // A blank instruction would still be sent, with the workspace's context, for nothing.
    if (args.mode.kind == Kind::Run && args.prompt && *args.prompt != kPromptFromStandardInput &&
        plumbing::utf8::trim(*args.prompt).empty()) {
        refuse("the prompt is empty: give the instruction as one argument, or '-' to read it from "
               "standard input");
    }
    // The strays are joined to the prompt again so that the message can show the command with
    // quotes: `fix the bug` is answered with `run "fix the bug"`. If an earlier mistake was
    // recorded, refuse keeps that one.
    if (args.mode.kind == Kind::Run && !stray_words.empty()) {
        std::string whole = args.prompt.value_or("");
        for (const auto& stray : stray_words) whole += " " + stray;
        refuse("unexpected argument '" + stray_words.front() +
               "': the prompt is one argument, so quote it: dovozad-udiza run \"" + whole + "\"");
    }
    return args;
}

bool is_json_format(std::string_view format) { return plumbing::equals_ignore_ascii_case(format, "json"); }

} // namespace dz::ui
