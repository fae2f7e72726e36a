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

// Words that select a mode on their own. "run", "-p", "--prompt", "config", "models" and
// "--models" have rules of their own below.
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
    ModeWord{"help", Kind::Help},
    ModeWord{"-h", Kind::Help},
    ModeWord{"--help", Kind::Help},
    ModeWord{"version", Kind::Version},
    ModeWord{"-v", Kind::Version},
    ModeWord{"-V", Kind::Version},
    ModeWord{"--version", Kind::Version},
};

std::optional<Kind> plain_mode_of(std::string_view word) {
    for (const auto& entry : kModeWords) {
        if (entry.word == word) return entry.kind;
    }
    return std::nullopt;
}

// The field a value option fills, or nothing when the word is no value option.
std::optional<std::string>* text_option_of(CliArgs& args, std::string_view word) {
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

void store_path_or_format(CliArgs& args, std::string_view option, std::string value) {
    if (option == "--cwd") args.cwd = std::move(value);
    else if (option == "--format") args.format = std::move(value);
    else args.output = std::filesystem::path(std::move(value));
}

bool is_prompt_option(std::string_view word) { return word == "run" || word == "-p" || word == "--prompt"; }

} // namespace

std::filesystem::path current_folder_or_dot() {
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    if (ec || here.empty()) return ".";
    return here;
}

Result<CliArgs> parse_args(int argc, const char* const* argv) {
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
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

    const bool refresh_anywhere = std::ranges::any_of(words, [](const std::string& w) {
        return w == "refresh" || w == "--refresh";
    });

    const std::size_t count = words.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& word = words[i];
        const bool has_next = i + 1 < count;

        if (auto kind = plain_mode_of(word)) {
            args.mode = CliMode::of(*kind);
            continue;
        }
        if (word == "models" || word == "--models") {
            args.mode = CliMode::models(refresh_anywhere);
            continue;
        }
        if (auto* field = text_option_of(args, word)) {
            if (has_next) *field = std::move(words[++i]);
            continue;
        }
        if (is_path_or_format_option(word)) {
            if (has_next) {
                store_path_or_format(args, word, std::move(words[i + 1]));
                ++i;
            }
            continue;
        }
        if (is_prompt_option(word)) {
            if (has_next) {
                args.prompt = std::move(words[++i]);
                args.mode = CliMode::of(Kind::Run);
            }
            continue;
        }
        if (word == "--json") {
            args.format = "json";
            continue;
        }
        if (word == "--stress") {
            args.stress = true;
            continue;
        }
        if (word == "--last") {
            args.last = true;
            continue;
        }
        if (word == "--refresh") {
            if (args.mode.kind == Kind::Models) args.mode.refresh = true;
            continue;
        }
        if (word == "config") {
            if (has_next && words[i + 1] == "set") {
                if (i + 3 < count) {
                    args.mode = CliMode::config_set(std::move(words[i + 2]), std::move(words[i + 3]));
                    i += 3;
                } else {
                    // Key or value missing: show instead, and read the word after "set" again.
                    args.mode = CliMode::of(Kind::ConfigShow);
                    i += 1;
                }
            } else if (has_next && words[i + 1] == "show") {
                args.mode = CliMode::of(Kind::ConfigShow);
                i += 1;
            } else {
                args.mode = CliMode::of(Kind::ConfigShow);
            }
            continue;
        }
        if (word.starts_with('-')) continue;
        if (!args.prompt && args.mode.kind == Kind::Repl) {
            args.prompt = word;
            args.mode = CliMode::of(Kind::Run);
        }
    }
    return args;
}

bool is_json_format(std::string_view format) { return plumbing::equals_ignore_ascii_case(format, "json"); }

} // namespace dz::ui
