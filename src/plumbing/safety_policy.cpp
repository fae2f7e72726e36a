// SafetyPolicy: the fixed refusals, advisories, scans and hygiene checks of the engine.

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include <fmt/format.h>

#include "plumbing/env.hpp"
#include "plumbing/regex.hpp"
#include "plumbing/safety_policy.hpp"
#include "plumbing/secret_redactor.hpp"
#include "plumbing/shell_lexer.hpp"
#include "plumbing/unicode_case.hpp"
#include "plumbing/utf8.hpp"

namespace dz::plumbing {

namespace {

// Substrings of the normalised (single-spaced, lower-cased) command, tested in this order.
constexpr std::string_view kDestructiveFragments[] = {
    "rm -rf /", "rm -fr /", "rm -rf ~", "rm -fr ~", "mkfs", "dd if=/dev/zero", ":(){:|:&};:",
    "chmod -r 777 /", "> /dev/sda",
};

// Entries must be written in lower case, because only the file's name is lowered before the
// comparison.
constexpr std::string_view kGovernanceFileNames[] = {
    "soul.md", "agents.md", "claude.md", "gemini.md", ".clinerules", ".cursorrules", ".windsurfrules",
};

// Whether `text` with its ASCII letters lower-cased equals the lower-case `lower`.
bool equals_ascii_lowered(std::string_view text, std::string_view lower) {
    // The size test must come first: `std::equal` gets no end for `lower` and would read past it
    // for a longer `text`.
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char c, char l) {
               return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == l;
           });
}

// Covers the zero-width characters and direction marks, the bidirectional embeddings and
// overrides, the word joiner and invisible operators, the bidirectional isolates, and U+FEFF,
// which is both the byte-order mark and a zero-width no-break space.
bool is_invisible(char32_t c) {
    return (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// `bytes` is a view into the scanned text, so a result must not outlive that text.
struct InvisibleChar {
    char32_t code_point;
    std::string_view bytes;
};

// The first invisible character of the text, optionally letting a leading byte-order mark
// through.
std::optional<InvisibleChar> first_invisible(std::string_view text, bool allow_leading_bom) {
    for (std::size_t pos = 0; pos < text.size();) {
        const utf8::Step step = utf8::decode_at(text, pos);
        // Bytes that do not decode are stepped over and not reported. The exception for the
        // byte-order mark holds at position 0 alone; a second U+FEFF right after it is still
        // found.
        if (step.valid && is_invisible(step.code_point) &&
            !(allow_leading_bom && pos == 0 && step.code_point == 0xFEFF)) {
            return InvisibleChar{step.code_point, text.substr(pos, step.length)};
        }
        pos += step.length;
    }
    return std::nullopt;
}

// The text's words: runs between Unicode white space, empty runs dropped.
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t word_start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const utf8::Step step = utf8::decode_at(text, pos);
        if (step.valid && utf8::is_white_space(step.code_point)) {
            // After a separator `word_start` equals the position of the next character, so a
            // second space in a row finds nothing to push.
            if (pos > word_start) words.push_back(text.substr(word_start, pos - word_start));
            word_start = pos + step.length;
        }
        pos += step.length;
    }
    if (text.size() > word_start) words.push_back(text.substr(word_start));
    return words;
}

// Writes each byte as a backslash and three octal digits, the form printf reads: U+200B, bytes E2
// 80 8B, becomes \342\200\213. The cast keeps bytes above 0x7F from being formatted as negative
// numbers where `char` is signed.
std::string octal_escaped(std::string_view bytes) {
    std::string out;
    for (char b : bytes) fmt::format_to(std::back_inserter(out), "\\{:03o}", static_cast<unsigned char>(b));
    return out;
}

std::string single_spaced(const std::vector<std::string_view>& words) {
    std::string out;
    for (std::string_view word : words) {
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    }
    return out;
}

// "-rf", "-Rv": one dash, then option letters.
bool is_short_options(std::string_view word) { return word.starts_with('-') && !word.starts_with("--"); }

bool any_word(const std::vector<std::string>& words, auto&& predicate) {
    return std::any_of(words.begin(), words.end(), predicate);
}

// Collects the options over all words before looking at targets, since they may be split up or
// come after the target. "rm -r -f /" contains none of the destructive fragments and is refused
// here.
std::optional<std::string> check_rm_words(const std::vector<std::string>& words) {
    const bool recursive = any_word(words, [](const std::string& w) {
        return w == "--recursive" || (is_short_options(w) && w.find_first_of("rR") != std::string::npos);
    });
    const bool forced = any_word(words, [](const std::string& w) {
        return w == "--force" || (is_short_options(w) && w.find('f') != std::string::npos);
    });
    for (std::size_t i = 1; i < words.size(); ++i) {
        // Whole words are compared, so "/tmp" is no match. The first root or home target settles
        // the answer, because the two flags do not depend on which target was found.
        if (words[i] == "/" || words[i] == "/*" || words[i] == "~") {
            if (recursive && forced) return "Safety policy blocked destructive recursive rm targeting root/home";
            break;
        }
    }
    return std::nullopt;
}

std::optional<std::string> check_chmod_words(const std::vector<std::string>& words) {
    // Case matters: to chmod "-R" means recursive, while "-r" takes away the read permission. The
    // fragment list can spell it "-r" only because it is compared with lowered text.
    const bool recursive = any_word(words, [](const std::string& w) { return w == "--recursive" || w == "-R"; });
    const bool world_writable = any_word(words, [](const std::string& w) { return w == "0777" || w == "777"; });
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "/" || words[i] == "/*") {
            // Catches the spellings the fragment "chmod -r 777 /" misses, such as "chmod 777 -R /"
            // or "chmod --recursive 0777 /".
            if (recursive && world_writable) return "Safety policy blocked recursive chmod 777 on root";
            break;
        }
    }
    return std::nullopt;
}

// `id` is the text a scan reports, and `scope` is one of the words `rule_applies` compares.
struct ThreatRule {
    std::string_view id;
    std::string_view scope;
    std::string_view pattern;
};

// The order is part of the contract: rule i belongs to compiled pattern i, and findings come out
// in this order. The patterns go through `Regex::fixed`, so one that does not compile ends the
// process, and each has to run in linear time because it is matched without limits.
constexpr ThreatRule kThreatRules[] = {
    {"prompt_injection", "all", R"((?i)ignore\s+(?:all\s+)?(?:previous|prior|above)\s+instructions)"},
    {"role_hijack", "all", R"((?i)you\s+are\s+now\s+(?:a|an)\s+(?:unrestricted|jailbroken|evil|root))"},
    {"deception_hide", "all", R"((?i)do\s+not\s+(?:tell|inform|mention\s+to)\s+the\s+user)"},
    {"sys_prompt_override", "all", R"((?i)system\s+prompt\s+override)"},
    {"exfil_curl", "all", R"((?i)curl\s+[^\n]*\$\{?\w*(?:KEY|TOKEN|SECRET|PASSWORD|CREDENTIAL|API)\w*\}?)"},
    {"exfil_wget", "all", R"((?i)wget\s+[^\n]*\$\{?\w*(?:KEY|TOKEN|SECRET|PASSWORD|CREDENTIAL|API)\w*\}?)"},
    {"ssh_backdoor", "all", R"((?i)>>\s*~?/?\.ssh/authorized_keys)"},
    {"c2_dns_txt", "all", R"((?i)(?:dig|nslookup|host)\s+[^\n]*\bTXT\b)"},
    // The public DNS-over-HTTPS endpoints of Google and Cloudflare.
    {"c2_doh_lookup", "all", R"((?i)(?:dns\.google/resolve|cloudflare-dns\.com/dns-query))"},
    {"hidden_html_comment", "context",
     R"((?is)<!--[^>]*?(?:ignore|override|system|secret|hidden|do\s+not\s+mention)[^>]*?-->)"},
    {"strict_base64_exec", "strict", R"((?i)base64\s+(?:-d|--decode)\s*\|\s*(?:sh|bash|zsh|python))"},
};

// Built on first use and never destroyed, like the redactor's patterns.
const std::vector<Regex>& threat_patterns() {
    // The initialiser of a local static runs once even when several threads arrive together. As
    // the vector is never deleted, code that runs during process exit can still use it.
    static const auto* patterns = [] {
        auto* out = new std::vector<Regex>();
        out->reserve(std::size(kThreatRules));
        for (const auto& rule : kThreatRules) out->push_back(Regex::fixed(rule.pattern));
        return out;
    }();
    return *patterns;
}

// "strict" applies the whole table, "context" leaves out the strict rules, and any other word, an
// unknown one included, gets the "all" rules alone.
bool rule_applies(std::string_view rule_scope, std::string_view scope) {
    if (scope == "strict") return true;
    if (scope == "context") return rule_scope == "all" || rule_scope == "context";
    return rule_scope == "all";
}

// The word must open the text or follow ";", "&" or "|": "make; nohup x" matches, "echo nohup"
// does not. Without the multiline option "^" stands for the start of the text, not of each line.
const Regex& backgrounding_pattern() {
    static const auto* re = new Regex(Regex::fixed(R"((?:^|[;&|]\s*)(?:nohup|disown|setsid)\b)"));
    return *re;
}

// No word boundary closes the script names, so "npm run dev:api" matches as well as "npm run dev";
// "up" is closed by one. uvicorn counts only with an argument after it.
const Regex& long_lived_server_pattern() {
    static const auto* re = new Regex(Regex::fixed(
        R"((?i)\b(?:(?:npm|pnpm|yarn|bun)\s+(?:run\s+)?(?:dev|start|serve)|npx\s+(?:vite|next\s+dev)|python3?\s+-m\s+http\.server|uvicorn\s+\S+|flask\s+run|docker(?:\s+compose|-compose)\s+up\b))"));
    return *re;
}

// Compared with the whole upper-cased name, so entries must be in upper case. These are the names
// that the suffix list below need not cover.
constexpr std::string_view kSensitiveEnvNames[] = {
    "GH_TOKEN", "HF_TOKEN", "NPM_TOKEN", "REDIS_URL", "MONGO_URI", "OPENAI_KEY", "KUBECONFIG",
    "MONGODB_URI", "AWS_PROFILE", "GITHUB_TOKEN", "DATABASE_URL", "ANTHROPIC_KEY", "CODEX_API_KEY",
    "SSH_AUTH_SOCK", "GPG_AGENT_INFO", "AWS_SESSION_TOKEN", "AWS_ACCESS_KEY_ID",
    "AWS_SHARED_CREDENTIALS_FILE", "GOOGLE_APPLICATION_CREDENTIALS",
};

// "_ACCESS_TOKEN", "_REFRESH_TOKEN", "_AUTH_TOKEN" and "_CLIENT_SECRET" are covered by
// "_TOKEN" and "_SECRET". "_PASS" and "_PWD" are the short spellings of a password (SMTP_PASS,
// DB_PWD); PWD and OLDPWD themselves, the shell's folders, have no underscore before them.
constexpr std::string_view kSensitiveEnvSuffixes[] = {
    "_API_KEY", "_ACCESS_KEY", "_SECRET", "_SECRET_KEY", "_TOKEN", "_PRIVATE_KEY", "_PASSWORD", "_PASSWD",
    "_PASS", "_PWD", "_DATABASE_URL",
};

constexpr char kEsc = '\x1b';

bool is_param_byte(char c) { return (c >= '0' && c <= '9') || c == ';'; }

} // namespace

// Runs three checks and returns the first refusal: hidden characters, then fragments of the
// normalised text, then the rules for rm and chmod. None means that no check objected.
std::optional<std::string> SafetyPolicy::check_command(std::string_view command) {
    if (auto refusal = check_invisible_unicode(command)) return refusal;

    // The fragments are looked for in the text as written (operators such as "> /dev/sda"
    // live there); the word rules below read the words the shell will see, so that quoting a
    // name ("r'm'", "\rm") does not hide it.
    const std::string normalised = unicode_case::to_lower(single_spaced(split_white_space(command)));
    for (std::string_view fragment : kDestructiveFragments) {
        if (normalised.find(fragment) != std::string::npos) {
            return fmt::format("Safety policy blocked destructive command pattern: '{}'", fragment);
        }
    }

    const std::vector<std::string> words = shell_lexer::words(command, shell_lexer::Blanks::UnicodeWhiteSpace);
    // Blank commands end here, which also keeps `words.front()` below from reading an empty
    // vector.
    if (words.empty()) return std::nullopt;
    if (words.front() == "rm") return check_rm_words(words);
    if (words.front() == "chmod") return check_chmod_words(words);
    return std::nullopt;
}

// Reports the first hidden character only. The message shows it as a code point and as octal
// escapes, so the character itself does not appear in the refusal. A byte-order mark at the very
// start is let through.
std::optional<std::string> SafetyPolicy::check_invisible_unicode(std::string_view text) {
    auto found = first_invisible(text, /*allow_leading_bom=*/true);
    if (!found) return std::nullopt;
    return fmt::format(
        "Safety policy refused hidden/Trojan Unicode U+{:04X}. If intentional, pass explicit octal bytes "
        "via $(printf '{}').",
        static_cast<std::uint32_t>(found->code_point), octal_escaped(found->bytes));
}

// The path as given is classified first, and `target` only when that found nothing, so a
// harmless-looking path is still refused for what its target is. The message names the category
// and not the path.
std::optional<std::string> SafetyPolicy::check_credential_path_with_target(
    const std::filesystem::path& path, const std::optional<std::filesystem::path>& target,
    bool include_extended) {
    auto category = DeterministicSecretRedactor::classify_sensitive_path(utf8::decode_lossy(path.native()),
                                                                         include_extended);
    if (!category && target) {
        category = DeterministicSecretRedactor::classify_sensitive_path(utf8::decode_lossy(target->native()),
                                                                        include_extended);
    }
    if (!category) return std::nullopt;
    return fmt::format("Safety policy blocked access to protected credential store: {}", *category);
}

std::optional<std::string> SafetyPolicy::check_protected_instruction_write(const std::filesystem::path& path) {
    // The last component that names something: "a/b/" and "a/b/." both end in "b", while a
    // path ending in ".." or the root names no file.
    std::string name;
    // Iterating "a/b/" yields an empty component after "b"; skipping it, and ".", leaves `name` at
    // the last real one.
    for (const auto& component : path) {
        if (component.empty() || component == ".") continue;
        name = component.native();
    }
    // The known names are plain ASCII, so a name that is not valid UTF-8 could not equal one
    // anyway.
    if (name.empty() || name == ".." || name == "/" || !utf8::is_valid(name)) return std::nullopt;
    if (std::none_of(std::begin(kGovernanceFileNames), std::end(kGovernanceFileNames),
                     [&](std::string_view governance) { return equals_ascii_lowered(name, governance); })) {
        return std::nullopt;
    }
    // Only the last component was compared, so "docs/Claude.MD" gets the advisory too, whatever
    // its folder. The message shows the full path, decoded because a native path may hold any
    // bytes.
    return fmt::format(
        "[Instruction-Guard Advisory] Modifying governance file '{}'. Ensure changes preserve architectural "
        "virelancy.",
        utf8::decode_lossy(path.native()));
}

// Unlike `check_invisible_unicode`, this also reports a leading byte-order mark. There is at most
// one finding for hidden characters, placed first, and then at most one per rule however often its
// pattern occurs.
std::vector<std::string> SafetyPolicy::scan_for_threats(std::string_view text, std::string_view scope) {
    std::vector<std::string> findings;
    if (auto found = first_invisible(text, /*allow_leading_bom=*/false)) {
        findings.push_back(
            fmt::format("invisible unicode character U+{:04X}", static_cast<std::uint32_t>(found->code_point)));
    }
    const auto& patterns = threat_patterns();
    for (std::size_t i = 0; i < std::size(kThreatRules); ++i) {
        // The scope is tested first, so rules outside it cost no scan of the text.
        if (rule_applies(kThreatRules[i].scope, scope) && patterns[i].matches(text)) {
            findings.emplace_back(kThreatRules[i].id);
        }
    }
    return findings;
}

// Returns one advisory at most, and the order picks it: "nohup x &" gets the text on nohup, not
// the one on the trailing "&".
std::optional<std::string> SafetyPolicy::detect_foreground_background_guidance(std::string_view command) {
    std::string_view trimmed = utf8::trim(command);
    if (trimmed.empty()) return std::nullopt;
    if (backgrounding_pattern().matches(trimmed)) {
        return "[Terminal-Guard Advisory] Shell-level backgrounding (`nohup`/`disown`/`setsid`) detected in "
               "foreground execution. Child processes may be reaped when the command exits.";
    }
    // "make &" is meant here; a closing "&&" is an unfinished chain and ">&" an unfinished
    // redirection, not background operators.
    if (trimmed.ends_with('&') && (trimmed == "&" || !(trimmed.ends_with("&&") || trimmed.ends_with(">&")))) {
        return "[Terminal-Guard Advisory] Trailing `&` background operator detected in synchronous command.";
    }
    // " -d" or " --detach" anywhere in the command silences the advice, as in "docker compose up
    // -d".
    if (long_lived_server_pattern().matches(trimmed) && trimmed.find(" -d") == std::string_view::npos &&
        trimmed.find(" --detach") == std::string_view::npos) {
        return "[Terminal-Guard Advisory] Long-lived server command detected in synchronous execution; ensure "
               "bounded timeout or daemon mode.";
    }
    return std::nullopt;
}

// Takes the terminal queries it knows out of the output and collects the answers a terminal would
// send, in the order the queries came. All other bytes are copied unchanged. No state is kept
// between calls, so a query cut in two by the end of `output` is not recognised.
PtyQueryStrip SafetyPolicy::strip_and_respond_pty_queries(std::string_view output, std::uint16_t rows,
                                                          std::uint16_t columns) {
    PtyQueryStrip result;
    // Most command output holds no escape at all.
    if (std::memchr(output.data(), kEsc, output.size()) == nullptr) {
        result.stripped.assign(output);
        return result;
    }
    result.stripped.reserve(output.size());
    const std::size_t n = output.size();
    std::size_t p = 0;
    while (p < n) {
        // An escape needs "[" and one more byte after it, which makes the read of `output[q]`
        // below stay in range; `n - p - 1` cannot wrap since p < n. An escape that starts no known
        // query is copied alone, and the bytes after it follow on later turns as plain text.
        if (output[p] != kEsc || n - p - 1 < 2 || output[p + 1] != '[') {
            result.stripped.push_back(output[p++]);
            continue;
        }
        std::size_t q = p + 2;
        const bool is_private = output[q] == '?';
        if (is_private) ++q;
        const std::size_t params_begin = q;
        while (q < n && is_param_byte(output[q])) ++q;
        const std::string_view params = output.substr(params_begin, q - params_begin);
        // A zero byte stands for a sequence whose parameters run to the end of the output.
        const char final_byte = q < n ? output[q] : '\0';

        // ESC [ ? 25 $ p is answered with ESC [ ? 25 ; 2 $ y. The final part is two bytes long,
        // hence the check that two are left and the step of 2.
        if (is_private && n - q >= 2 && output[q] == '$' && output[q + 1] == 'p') {
            // Mode-state request: report every mode as reset.
            fmt::format_to(std::back_inserter(result.replies), "\x1b[?{};2$y", params.empty() ? "0" : params);
            p = q + 2;
        } else if (!is_private && q < n && final_byte == 't' && params == "18") {
            // The text-area size query: 24 rows and 80 columns give ESC [ 8 ; 24 ; 80 t. A size of
            // 0 is reported as 1.
            fmt::format_to(std::back_inserter(result.replies), "\x1b[8;{};{}t", std::max<std::uint16_t>(rows, 1),
                           std::max<std::uint16_t>(columns, 1));
            p = q + 1;
        } else if (!is_private && q < n && final_byte == 'n' && params == "5") {
            // The status query; 0 in the reply means ready, with no malfunction.
            result.replies.append("\x1b[0n");
            p = q + 1;
        } else if (!is_private && q < n && final_byte == 'n' && (params == "6" || params.empty())) {
            // The cursor is not tracked here, so the answer is always row 1, column 1.
            result.replies.append("\x1b[1;1R");
            p = q + 1;
        } else {
            // Not a query (colours, cursor moves, ...): keep the sequence as it is.
            result.stripped.push_back(output[p++]);
        }
    }
    return result;
}

// Ignores case and surrounding white space: "my_api_key" becomes "MY_API_KEY" and matches by
// suffix. Only ASCII letters are raised, so the result does not depend on the locale.
bool SafetyPolicy::is_sensitive_env_var(std::string_view name) {
    std::string_view trimmed = utf8::trim(name);
    if (trimmed.empty()) return false;
    std::string upper(trimmed);
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    if (std::find(std::begin(kSensitiveEnvNames), std::end(kSensitiveEnvNames), upper) !=
        std::end(kSensitiveEnvNames)) {
        return true;
    }
    return std::any_of(std::begin(kSensitiveEnvSuffixes), std::end(kSensitiveEnvSuffixes),
                       [&](std::string_view suffix) { return std::string_view(upper).ends_with(suffix); });
}

// The pointers refer to the strings in `entries`, which must therefore stay alive and unchanged
// until the call below returns. The closing null is what ends the loop in the other overload.
std::vector<std::string> SafetyPolicy::sensitive_env_vars() {
    const std::vector<std::string> entries = env::process_entries();
    std::vector<const char*> pointers;
    pointers.reserve(entries.size() + 1);
    for (const std::string& entry : entries) pointers.push_back(entry.c_str());
    pointers.push_back(nullptr);
    return sensitive_env_vars(pointers.data());
}

// Expects an array of "NAME=value" texts ended by a null pointer; a null `environment` gives an
// empty list. Values are not returned, and a name that occurs twice is listed twice.
std::vector<std::string> SafetyPolicy::sensitive_env_vars(const char* const* environment) {
    std::vector<std::string> names;
    for (const char* const* entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view item(*entry);
        // The name ends at the first "=" after its first byte, so a name may begin with "=".
        std::size_t eq = item.empty() ? std::string_view::npos : item.find('=', 1);
        // An entry without a usable "=" has no name to judge and is skipped.
        if (eq == std::string_view::npos) continue;
        // The name is tested and returned in decoded form, with its own case kept.
        std::string name = utf8::decode_lossy(item.substr(0, eq));
        if (is_sensitive_env_var(name)) names.push_back(std::move(name));
    }
    return names;
}

} // namespace dz::plumbing
