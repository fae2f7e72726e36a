#include "plumbing/secret_redactor.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>
#include <iterator>

#include "plumbing/regex.hpp"

namespace dz::plumbing {

namespace {

// Below this size no pattern can match, so the text is returned without a scan.
constexpr std::size_t kMinRedactableBytes = 10;

struct TokenPattern {
    std::string_view label;
    std::string_view pattern;
};

// Applied in this order; a secret is labelled by the first pattern that matches it. Every
// pattern but the PEM block stands between word boundaries. The prefixes are the forms
// each vendor publishes for its keys.
constexpr TokenPattern kTokenPatterns[] = {
    {"pem_key", R"(-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z ]*PRIVATE KEY-----)"},
    // Anthropic keys also begin with the OpenAI prefix, so they must be taken first.
    {"anthropic_key", R"(\b(sk-ant-[A-Za-z0-9_-]{20,})\b)"},
    {"openai_key", R"(\b(sk-(?:proj-|svcacct-)?[A-Za-z0-9_-]{20,})\b)"},
    {"github_token", R"(\b((?:ghp|gho|ghu|ghs|ghr)_[A-Za-z0-9_]{30,}|github_pat_[A-Za-z0-9_]{22,})\b)"},
    {"gitlab_token", R"(\b(glpat-[A-Za-z0-9_-]{20,})\b)"},
    {"aws_key", R"(\b((?:AKIA|ASIA)[A-Z0-9]{16})\b)"},
    {"google_key", R"(\b(AIza[A-Za-z0-9_-]{30,})\b)"},
    {"hf_token", R"(\b(hf_[A-Za-z0-9]{24,})\b)"},
    {"npm_token", R"(\b(npm_[A-Za-z0-9]{30,})\b)"},
    {"pypi_token", R"(\b(pypi-[A-Za-z0-9_-]{32,})\b)"},
    {"slack_token", R"(\b(xox[baprs]-[A-Za-z0-9-]{10,64})\b)"},
    {"jwt", R"(\b(eyJ[A-Za-z0-9_-]{10,}\.eyJ[A-Za-z0-9_-]{10,}\.[A-Za-z0-9_-]{10,})\b)"},
};
constexpr std::size_t kTokenCount = std::size(kTokenPatterns);

constexpr std::string_view kBearerPattern = R"((?i)(\bBearer\s+)[A-Za-z0-9._~+/=-]{16,})";
constexpr std::string_view kBearerReplacement = "${1}[REDACTED:bearer_token]";
constexpr std::string_view kUrlAuthPattern =
    R"(((?:https?|postgres(?:ql)?|rediss?|mongodb(?:\+srv)?|amqps?|ftps?|mysql)://[^/\s:@]+:)([^@\s/]{4,})(@))";
constexpr std::string_view kUrlAuthReplacement = "${1}[REDACTED:url_auth]${3}";
constexpr std::string_view kKeyValuePattern =
    R"((?i)(["']?(?:api[_-]?key|access[_-]?token|auth[_-]?token|client[_-]?secret|password|secret[_-]?key)["']?\s*[:=]\s*["']?)([A-Za-z0-9._~+/=-]{12,})(["']?))";
constexpr std::string_view kKeyValueReplacement = "${1}[REDACTED:secret_value]${3}";
// An AWS secret access key is 40 characters of base64 with nothing to recognise it by but
// the name in front of it: "secret_access_key" in files and variables, "SecretAccessKey" in
// what the AWS command line prints as JSON.
constexpr std::string_view kAwsSecretPattern =
    R"((?i)(secret_?access_?key["']?(?:[ \t]*[:=][ \t]*|[ \t]+)["']?)([A-Za-z0-9/+=]{40})(?![A-Za-z0-9/+=]))";
constexpr std::string_view kAwsSecretReplacement = "${1}[REDACTED:aws_secret_key]";
// A quoted literal assigned to a password, a secret or an API key, in any language or
// configuration format. Only a quoted value counts, so that calls (password = input()) and
// the shell word pwd stay; a value the rules before already replaced keeps its label.
//
// The second branch is a line of an env-style file, NAME=value with the name in capitals
// ending in PASSWORD, PASSWD, _PASS, _PWD, SECRET or API_KEY, and an unquoted value that runs to the end
// of the line. A value with blanks, quotes, brackets or a "$" is code or shell
// (password=input()) and stays; PWD is the working folder, not a password. Both branches
// number their groups alike.
constexpr std::string_view kQuotedPasswordPattern =
    R"((?im)(?|((?:password|passwd|pwd|secret|api[_-]?key)["']?[ \t]*(?::=|[:=])[ \t]*))"
    R"((?|(")(?!\[REDACTED:)[^"\r\n]{6,}(")|(')(?!\[REDACTED:)[^'\r\n]{6,}('))|)"
    R"(^([ \t]*(?:export[ \t]+)?(?-i:[A-Z0-9_]*(?:PASSWORD|PASSWD|_PASS|_PWD|SECRET|API_?KEY))=)())"
    R"([^\s"'`$()\[\]{};,<>|&]{6,}()(?=[ \t]*\r?$)))";
constexpr std::string_view kQuotedPasswordReplacement = "${1}${2}[REDACTED:password]${3}";

struct TokenEntry {
    Regex regex;
    RegexTemplate marker;
};

struct RewritePattern {
    Regex regex;
    RegexTemplate replacement;
};

// The patterns are built on first use and never destroyed, so that a thread still
// redacting while the process exits never sees them freed.
const std::vector<TokenEntry>& token_table() {
    static const auto* table = [] {
        auto* entries = new std::vector<TokenEntry>();
        entries->reserve(kTokenCount);
        for (const auto& t : kTokenPatterns) {
            entries->push_back({Regex::fixed(t.pattern),
                                RegexTemplate("[REDACTED:" + std::string(t.label) + "]")});
        }
        return entries;
    }();
    return *table;
}

const RewritePattern& bearer_pattern() {
    static const auto* p = new RewritePattern{Regex::fixed(kBearerPattern), RegexTemplate(kBearerReplacement)};
    return *p;
}

const RewritePattern& url_auth_pattern() {
    static const auto* p = new RewritePattern{Regex::fixed(kUrlAuthPattern), RegexTemplate(kUrlAuthReplacement)};
    return *p;
}

const RewritePattern& key_value_pattern() {
    static const auto* p = new RewritePattern{Regex::fixed(kKeyValuePattern), RegexTemplate(kKeyValueReplacement)};
    return *p;
}

const RewritePattern& aws_secret_pattern() {
    static const auto* p = new RewritePattern{Regex::fixed(kAwsSecretPattern), RegexTemplate(kAwsSecretReplacement)};
    return *p;
}

const RewritePattern& quoted_password_pattern() {
    static const auto* p =
        new RewritePattern{Regex::fixed(kQuotedPasswordPattern), RegexTemplate(kQuotedPasswordReplacement)};
    return *p;
}

// The rewrite patterns in the order `redact` applies them, after the token patterns.
std::array<const RewritePattern*, 5> rewrite_patterns() {
    return {&bearer_pattern(), &url_auth_pattern(), &key_value_pattern(), &aws_secret_pattern(),
            &quoted_password_pattern()};
}

std::optional<std::size_t> find_bytes_from(std::string_view text, std::string_view needle, std::size_t from) {
    if (from > text.size()) return std::nullopt;
    const void* hit = ::memmem(text.data() + from, text.size() - from, needle.data(), needle.size());
    if (hit == nullptr) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
}

// End of the last complete PEM end marker ("-----END ", capitals and spaces, "PRIVATE
// KEY-----"), or none; also none when no begin marker comes before it. A block can only
// end at such a marker, so the PEM pattern needs to see nothing after it. Scanning only up
// to there also keeps a text full of begin markers without an end marker from costing one
// full scan per begin marker.
std::optional<std::size_t> pem_search_end(std::string_view text) {
    constexpr std::string_view kBegin = "-----BEGIN ";
    constexpr std::string_view kEnd = "-----END ";
    constexpr std::string_view kLabelTail = "PRIVATE KEY";
    constexpr std::string_view kDashes = "-----";
    const auto begin = find_bytes_from(text, kBegin, 0);
    if (!begin) return std::nullopt;
    std::optional<std::size_t> last;
    for (auto pos = find_bytes_from(text, kEnd, *begin); pos; pos = find_bytes_from(text, kEnd, *pos + 1)) {
        // The label is a run of capitals and spaces; dashes follow it, so "PRIVATE KEY" has
        // to end the longest such run.
        std::size_t label_end = *pos + kEnd.size();
        while (label_end < text.size() &&
               ((text[label_end] >= 'A' && text[label_end] <= 'Z') || text[label_end] == ' ')) {
            ++label_end;
        }
        std::string_view label = text.substr(*pos + kEnd.size(), label_end - *pos - kEnd.size());
        if (label.ends_with(kLabelTail) && text.substr(label_end, kDashes.size()) == kDashes) {
            last = label_end + kDashes.size();
        }
    }
    return last;
}

// Largest scratch buffer a thread keeps between calls.
constexpr std::size_t kMaxRetainedScratchBytes = 8 * 1024 * 1024;

// The text of the passes so far. A pass that finds nothing leaves it alone; a pass with a
// hit writes into the scratch buffer and swaps, so one redaction of a large output touches
// at most two buffers however many kinds of secret it holds, and the scratch buffer is
// reused by the thread's next call instead of being fresh memory again.
class PassText {
public:
    PassText(std::string_view original, std::string& scratch) : original_(original), scratch_(scratch) {}

    std::string_view text() const { return current_ ? std::string_view(*current_) : original_; }

    void apply(const Regex& regex, const RegexTemplate& replacement) {
        if (regex.replace_all_into(text(), replacement, scratch_)) take_scratch();
    }

    // Only text before `end` can hold a match; the rest is carried over unchanged.
    void apply_before(std::size_t end, const Regex& regex, const RegexTemplate& replacement) {
        std::string_view t = text();
        if (regex.replace_all_into(t.substr(0, end), replacement, scratch_)) {
            scratch_.append(t.substr(end));
            take_scratch();
        }
    }

    std::string result() && { return current_ ? std::move(*current_) : std::string(original_); }

private:
    void take_scratch() {
        if (current_) {
            std::swap(*current_, scratch_);
        } else {
            current_ = std::move(scratch_);
            scratch_ = std::string();
        }
    }

    std::string_view original_;
    std::string& scratch_;
    std::optional<std::string> current_;
};

// ASCII-case-insensitive equality against a lower-case literal.
bool is(std::string_view component, std::string_view lower) {
    return component.size() == lower.size() &&
           std::equal(component.begin(), component.end(), lower.begin(), [](char c, char l) {
               return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == l;
           });
}

bool is_any(std::string_view component, std::initializer_list<std::string_view> lowers) {
    return std::any_of(lowers.begin(), lowers.end(), [&](std::string_view l) { return is(component, l); });
}

bool starts_with_ci(std::string_view component, std::string_view lower) {
    return component.size() >= lower.size() && is(component.substr(0, lower.size()), lower);
}

// Components after lexical clean-up: "\" and "/" separate, empty and "." components go,
// ".." removes the component before it when there is one to remove.
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t sep = path.find_first_of("/\\", start);
        std::size_t end = sep == std::string_view::npos ? path.size() : sep;
        std::string_view c = path.substr(start, end - start);
        if (c == "..") {
            if (!out.empty() && out.back() != "..") {
                out.pop_back();
            } else {
                out.push_back(c);
            }
        } else if (!c.empty() && c != ".") {
            out.push_back(c);
        }
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return out;
}

bool is_env_file_name(std::string_view c) {
    if (is(c, ".env")) return true;
    return starts_with_ci(c, ".env.") &&
           !is_any(c, {".env.dist", ".env.sample", ".env.schema", ".env.example", ".env.template",
                       ".env.defaults"});
}

std::optional<std::string_view> classify_core_directory(std::string_view c, std::string_view next) {
    if (is(c, ".ssh")) return "SSH keys and config (~/.ssh)";
    if (is(c, ".gnupg")) return "GPG keyring (~/.gnupg)";
    if (is(c, "library") && is(next, "keychains")) return "macOS Keychain store (~/Library/Keychains)";
    if (is_any(c, {".vaveviv", ".zevovadi"}) && is_any(next, {"secrets", "credentials", "config.json"})) {
        return "Agent runtime credentials (~/.vaveviv)";
    }
    return std::nullopt;
}

std::optional<std::string_view> classify_cloud_directory(std::string_view c, std::string_view next) {
    if (is(c, ".aws")) return "AWS credentials (~/.aws)";
    if (is(c, ".kube")) return "Kubernetes kubeconfig (~/.kube)";
    if (is(c, ".azure")) return "Azure CLI credentials (~/.azure)";
    if (is(c, ".cargo") && is_any(next, {"credentials.toml", "credentials"})) {
        return "Cargo registry token (~/.cargo/credentials)";
    }
    if (is(c, ".config") && is(next, "gcloud")) return "Google Cloud credentials (~/.config/gcloud)";
    if (is(c, ".docker") && is(next, "config.json")) return "Docker registry auth (~/.docker/config.json)";
    return std::nullopt;
}

// Every component the two classifications above test first begins with one of these
// (letters in either case): a folder named otherwise pairs with no name. Keep in step with them.
bool may_begin_pair(std::string_view c) {
    if (c.empty()) return false;
    const char first =
        c.front() >= 'A' && c.front() <= 'Z' ? static_cast<char>(c.front() - 'A' + 'a') : c.front();
    return first == '.' || first == 'l';
}

bool is_private_key_file_name(std::string_view name) {
    return is_any(name, {"id_rsa", "id_ecdsa", "id_ed25519", "bws_cache.enc.json", ".anthropic_oauth.json"});
}

bool is_registry_file_name(std::string_view name) {
    return is_any(name, {".npmrc", ".pypirc", ".netrc", ".git-credentials", ".pgpass"});
}

template <class Classify>
std::optional<std::string_view> first_with_follower(const std::vector<std::string_view>& components,
                                                    Classify&& classify) {
    for (std::size_t i = 0; i < components.size(); ++i) {
        std::string_view next = i + 1 < components.size() ? components[i + 1] : std::string_view{};
        if (auto label = classify(components[i], next)) return label;
    }
    return std::nullopt;
}

} // namespace

namespace {

// Short texts (progress messages, tool names, command lines) are redacted by the thousand,
// and for them the setup of seventeen pattern scans costs far more than the scans. Every
// pattern needs one of these words, spelled in some letter case, so a short text in which
// none occurs is returned as it is. Longer texts are scanned in any case: there the scans
// dominate. A pattern added above needs its word here.
constexpr std::size_t kPrefilterMaxBytes = 4096;
constexpr std::string_view kPatternWords[] = {
    "-----begin", // pem_key
    "sk-",        // anthropic_key, openai_key
    "ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_", // github_token
    "glpat-",     // gitlab_token
    "akia", "asia", // aws_key
    "aiza",       // google_key
    "hf_", "npm_", "pypi-", "xox", "eyj", // hf, npm, pypi, slack, jwt
    "bearer",     // bearer token
    "://",        // credentials in a URL
    "key", "token", "secret", "pass", "pwd", // key-value, AWS secret key, quoted password
};

// For each byte, the words (a bit each, in the order above) that begin with it, and those
// whose second byte it is: a word can only start where both bytes agree.
struct PatternWordIndex {
    std::array<std::uint32_t, 256> first{};
    std::array<std::uint32_t, 256> second{};
};

constexpr PatternWordIndex make_pattern_word_index() {
    static_assert(std::size(kPatternWords) <= 32);
    PatternWordIndex index;
    for (std::size_t w = 0; w < std::size(kPatternWords); ++w) {
        index.first[static_cast<unsigned char>(kPatternWords[w][0])] |= std::uint32_t{1} << w;
        index.second[static_cast<unsigned char>(kPatternWords[w][1])] |= std::uint32_t{1} << w;
    }
    return index;
}

constexpr PatternWordIndex kPatternWordIndex = make_pattern_word_index();
static_assert(std::ranges::all_of(kPatternWords, [](std::string_view word) { return word.size() >= 2; }));

// Whether the text may hold something a pattern matches. Letter case is ignored, and a text
// with any byte outside ASCII always may: the case-insensitive patterns fold Unicode letters
// (the Kelvin sign matches "k"), which an ASCII comparison would miss. One pass looks up each
// pair of adjacent bytes instead of searching the text once per word.
bool may_hold_secret(std::string_view text) {
    if (text.size() > kPrefilterMaxBytes) return true;
    unsigned char lower[kPrefilterMaxBytes];
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) return true;
        lower[i] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    for (std::size_t i = 0; i + 1 < size; ++i) {
        std::uint32_t words = kPatternWordIndex.first[lower[i]] & kPatternWordIndex.second[lower[i + 1]];
        while (words != 0) {
            const std::string_view word = kPatternWords[std::countr_zero(words)];
            if (word.size() <= size - i && std::memcmp(lower + i, word.data(), word.size()) == 0) return true;
            words &= words - 1;
        }
    }
    return false;
}

} // namespace

std::string DeterministicSecretRedactor::redact(std::string_view text) {
    if (text.size() < kMinRedactableBytes || !may_hold_secret(text)) return std::string(text);

    thread_local std::string scratch;
    PassText passes(text, scratch);
    const auto& table = token_table();
    if (auto end = pem_search_end(passes.text())) passes.apply_before(*end, table[0].regex, table[0].marker);
    for (std::size_t i = 1; i < table.size(); ++i) passes.apply(table[i].regex, table[i].marker);
    for (const RewritePattern* p : rewrite_patterns()) passes.apply(p->regex, p->replacement);
    std::string result = std::move(passes).result();
    if (scratch.capacity() > kMaxRetainedScratchBytes) scratch = std::string();
    return result;
}

std::optional<std::string_view> DeterministicSecretRedactor::classify_sensitive_path(std::string_view path,
                                                                                     bool include_extended) {
    const auto components = path_components(path);
    if (components.empty()) return std::nullopt;
    const std::string_view last = components.back();

    if (auto label = first_with_follower(components, classify_core_directory)) return label;
    if (is_private_key_file_name(last)) return "Private authentication key material";
    if (!include_extended) return std::nullopt;

    // A folder named .env or .env.local anywhere in the path counts as well.
    if (std::any_of(components.begin(), components.end(), is_env_file_name)) {
        return "Environment secret file (.env)";
    }
    if (is_registry_file_name(last)) return "Package/registry credential file";
    return first_with_follower(components, classify_cloud_directory);
}

// ---- One folder's entries ---------------------------------------------------------------

DeterministicSecretRedactor::FolderScope::FolderScope(std::string_view folder, bool include_extended)
    : folder_(folder), include_extended_(include_extended) {
    const auto components = path_components(folder);
    if (components.empty()) return;
    last_ = std::string(components.back());
    // The same walk as `classify_sensitive_path` over the pairs that do not involve a name
    // still to come, keeping the first label of each class.
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
        if (!core_inside_) core_inside_ = classify_core_directory(components[i], components[i + 1]);
        if (!cloud_inside_) cloud_inside_ = classify_cloud_directory(components[i], components[i + 1]);
    }
    env_inside_ = std::any_of(components.begin(), components.end(), is_env_file_name);
}

bool DeterministicSecretRedactor::FolderScope::is_plain_name(std::string_view name) {
    // A loop, not `find_first_of`, which looks each byte up in the set with a call of its own.
    return !name.empty() && name != "." && name != ".." &&
           std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; });
}

std::optional<std::string_view> DeterministicSecretRedactor::FolderScope::classify(std::string_view name) const {
    if (!is_plain_name(name)) {
        std::string whole = folder_;
        whole.push_back('/');
        whole.append(name);
        return classify_sensitive_path(whole, include_extended_);
    }
    // The order of `classify_sensitive_path`: the key stores over every pair (those inside
    // the folder, the folder's last component with the name, the name alone), the key files,
    // then the extended classes.
    if (core_inside_) return core_inside_;
    const bool last_may_pair = last_ && may_begin_pair(*last_);
    if (last_may_pair) {
        if (auto label = classify_core_directory(*last_, name)) return label;
    }
    // Every name that decides a class with no name after it begins with one of these (letters
    // in either case): ".ssh", "id_rsa", "bws_cache.enc.json" and the like. A name a class
    // pairs with a folder before it ("keychains", "secrets") decides nothing at the end of a
    // path, so most names of a tree only end the pairs of their folder.
    const char first = name.front() >= 'A' && name.front() <= 'Z' ? static_cast<char>(name.front() - 'A' + 'a')
                                                                   : name.front();
    const bool name_may_decide = first == '.' || first == 'i' || first == 'b';
    if (name_may_decide) {
        if (auto label = classify_core_directory(name, {})) return label;
        if (is_private_key_file_name(name)) return "Private authentication key material";
    }
    if (!include_extended_) return std::nullopt;

    if (env_inside_ || (name_may_decide && is_env_file_name(name))) return "Environment secret file (.env)";
    if (name_may_decide && is_registry_file_name(name)) return "Package/registry credential file";
    if (cloud_inside_) return cloud_inside_;
    if (last_may_pair) {
        if (auto label = classify_cloud_directory(*last_, name)) return label;
    }
    if (!name_may_decide) return std::nullopt;
    return classify_cloud_directory(name, {});
}

DeterministicSecretRedactor::FolderScope DeterministicSecretRedactor::FolderScope::enter(std::string_view name) const {
    std::string whole = folder_;
    if (whole.empty() || (whole.back() != '/' && whole.back() != '\\')) whole.push_back('/');
    whole.append(name);
    if (!is_plain_name(name)) return FolderScope(whole, include_extended_);
    FolderScope inner;
    inner.folder_ = std::move(whole);
    inner.include_extended_ = include_extended_;
    inner.core_inside_ = core_inside_;
    inner.cloud_inside_ = cloud_inside_;
    if (last_) {
        if (!inner.core_inside_) inner.core_inside_ = classify_core_directory(*last_, name);
        if (!inner.cloud_inside_) inner.cloud_inside_ = classify_cloud_directory(*last_, name);
    }
    inner.env_inside_ = env_inside_ || is_env_file_name(name);
    inner.last_ = std::string(name);
    return inner;
}

std::array<const Regex*, DeterministicSecretRedactor::kPatternCount> DeterministicSecretRedactor::compiled_patterns() {
    std::array<const Regex*, kPatternCount> out{};
    const auto& table = token_table();
    for (std::size_t i = 0; i < table.size(); ++i) out[i] = &table[i].regex;
    const auto rewrites = rewrite_patterns();
    for (std::size_t i = 0; i < rewrites.size(); ++i) out[kTokenCount + i] = &rewrites[i]->regex;
    return out;
}

} // namespace dz::plumbing
