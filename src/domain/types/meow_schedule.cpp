/*
 * Builds the dependency graph for a batch of tool calls and, separately, decides whether a shell
 * command only reads. For the graph, pairs of entries are tested for conflicts by comparing their
 * paths component by component, and levels are computed once all edges exist. The shell check
 * first refuses certain fragments in the raw text, then lexes it into segments and tests each
 * against a fixed table. Both halves lean towards caution: an entry without paths is taken to
 * overlap every other, and a command outside the table is refused. No state is kept between calls.
 */
#include "domain/types/meow_schedule.hpp"

#include <algorithm>
#include <array>

#include "plumbing/shell_lexer.hpp"
#include "plumbing/utf8.hpp"

namespace dz::domain::types {

namespace {

// ---------------------------------------------------------------- path components

// Walks the components of a path text: a leading "/" is a component of its own (so "/a" and
// "a" differ), runs of "/" count as one, and "." components are skipped.
class Components {
public:
    explicit Components(std::string_view path) : path_(path) {}

    // The next component, or none at the end.
    std::optional<std::string_view> next() {
        // Position 0 doubles as the mark that the root has not been handed out yet. "/a//./b/"
        // yields "/", "a" and "b", while "./a" yields just "a". A ".." is returned like any other
        // name, not resolved.
        if (pos_ == 0 && !path_.empty() && path_.front() == '/') {
            pos_ = 1;
            return std::string_view("/");
        }
        while (pos_ < path_.size()) {
            while (pos_ < path_.size() && path_[pos_] == '/') ++pos_;
            // Reached after trailing slashes; without this check "a/" would yield an extra empty
            // component and differ from "a".
            if (pos_ >= path_.size()) break;
            const std::size_t start = pos_;
            while (pos_ < path_.size() && path_[pos_] != '/') ++pos_;
            const auto part = path_.substr(start, pos_ - start);
            if (part != ".") return part;
        }
        pos_ = path_.size() + 1;
        return std::nullopt;
    }

private:
    // Only a view, and the returned components point into the same text, so that text must outlive
    // both.
    std::string_view path_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------- read-only shell forms

constexpr std::size_t kMaxReadonlySegments = 8;

bool any_word(std::span<const std::string_view> words, auto&& predicate) {
    return std::any_of(words.begin(), words.end(), predicate);
}

bool starts(std::string_view word, std::string_view prefix) { return word.starts_with(prefix); }

bool in(std::string_view word, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), word) != set.end();
}

// Arguments that make an otherwise reading command write a file or run another program.
bool writes_output(std::string_view word) { return starts(word, "--output"); }
// These match by prefix, so a form with an attached value, such as "--textconv=x", is caught as
// well.
bool runs_diff_helper(std::string_view word) {
    return starts(word, "--ext-diff") || starts(word, "--textconv");
}
bool runs_program(std::string_view word) { return starts(word, "--exec"); }

// Decides one segment, with the command name as its first word. Each branch accepts only what it
// recognises, and whatever falls through is refused. An empty segment is refused too, which
// rejects a dangling operator as in "ls &&".
bool readonly_segment(std::span<const std::string_view> words) {
    if (words.empty()) return false;
    const auto command = words.front();
    const auto args = words.subspan(1);

    if (in(command, {"id", "ls", "wc", "du", "df", "pwd", "cat", "head", "tail", "stat", "file",
                     "uname", "which", "whoami"})) {
        // One argument check serves the whole row of commands, so "ls -o" is refused although it
        // only lists.
        if (any_word(args, [](std::string_view a) {
                return a == "-o" || a == "--in-place" || writes_output(a);
            })) {
            return false;
        }
        // `file -C` compiles a magic file and writes the result beside it.
        if (command == "file" && any_word(args, [](std::string_view a) {
                // Looks for the letter anywhere in a short option group, so "-bC" is refused like
                // "-C". Words starting with "--" are left to the exact comparison.
                return a == "--compile" ||
                       (a.size() > 1 && a[0] == '-' && a[1] != '-' && a.find('C') != a.npos);
            })) {
            return false;
        }
        return true;
    }
    if (in(command, {"grep", "rg"})) {
        return !any_word(args, [](std::string_view a) {
            return starts(a, "--pre") || writes_output(a) || runs_program(a) ||
                   starts(a, "--open-files-in-pager");
        });
    }
    // These can run code, so the version flag must be the sole argument: "node --version" passes,
    // "node app.js" and "node --version app.js" do not.
    if (in(command, {"node", "npm", "python3", "rustc", "cargo", "swift"})) {
        return args.size() == 1 && (args[0] == "--version" || args[0] == "-V");
    }
    if (command == "git") {
        if (args.empty()) return false;
        // The subcommand must come directly after "git". With a global option in front, as in "git
        // -C dir log", sub is "-C", no branch matches and the command is refused.
        const auto sub = args.front();
        const auto rest = args.subspan(1);
        if (in(sub, {"log", "show", "blame", "status", "describe", "ls-files", "shortlog",
                     "rev-parse"})) {
            return !any_word(args, [](std::string_view a) {
                return writes_output(a) || runs_diff_helper(a) || runs_program(a);
            });
        }
        if (sub == "diff") {
            return !any_word(args, [](std::string_view a) {
                return a == "-o" || writes_output(a) || runs_diff_helper(a);
            });
        }
        // A bare name would create a tag, so every remaining word must be a listed flag: "git tag
        // v1" is refused. With no words left all_of is true, and plain "git tag" passes as a
        // listing.
        if (sub == "tag") {
            return std::all_of(rest.begin(), rest.end(), [](std::string_view a) {
                return in(a, {"--list", "-l", "-n"});
            });
        }
        // Works as for tag: "git branch topic" would create a branch and is refused, as is any
        // flag outside the list.
        if (sub == "branch") {
            return std::all_of(rest.begin(), rest.end(), [](std::string_view a) {
                return in(a, {"-a", "-r", "-v", "-vv", "--all", "--list", "--show-current"});
            });
        }
    }
    return false;
}

} // namespace

// ---------------------------------------------------------------- paths

bool same_path(std::string_view a, std::string_view b) {
    Components left(a);
    Components right(b);
    while (true) {
        const auto l = left.next();
        const auto r = right.next();
        // Equal only if both run out in the same step: "/a/" and "/a" match, "a" and "a/b" do not.
        if (!l || !r) return !l && !r;
        if (*l != *r) return false;
    }
}

bool same_or_nested_path(std::string_view a, std::string_view b) {
    Components left(a);
    Components right(b);
    while (true) {
        const auto l = left.next();
        const auto r = right.next();
        // For "src" and "src/a/b" the first components match, then the left side ends, so the
        // answer is true. A text without components, such as ".", ends at once and therefore
        // overlaps everything.
        if (!l || !r) return true; // one ran out first, or both together: prefix or equal
        if (*l != *r) return false;
    }
}

bool paths_overlap(std::span<const std::string> a, std::span<const std::string> b) {
    for (const auto& p : a) {
        for (const auto& q : b) {
            if (same_or_nested_path(p, q)) return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- plan

bool meow_conflicts(const MeowPlanEntry& earlier, const MeowPlanEntry& later) {
    if (earlier.access == MeowAccess::Barrier || later.access == MeowAccess::Barrier) return true;
    // Order does not remove a conflict: a later write waits for an earlier read, so that the read
    // does not see the new content. Only two reads get past this point without one.
    const bool writes_involved =
        later.access == MeowAccess::Write ||
        (later.access == MeowAccess::Read && earlier.access == MeowAccess::Write);
    if (!writes_involved) return false;
    // An empty list means the location is unknown. It needs its own test because paths_overlap
    // returns false for an empty list, which would let the calls run unordered.
    return earlier.target_paths.empty() || later.target_paths.empty() ||
           paths_overlap(earlier.target_paths, later.target_paths);
}

MeowBatchPlan MeowBatchPlan::build(std::vector<MeowPlanEntry> entries) {
    MeowBatchPlan plan;
    const std::size_t n = entries.size();
    // reach[e * n + l]: l waits for e, directly or through other nodes.
    std::vector<bool> reach(n * n, false);

    plan.nodes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        MeowPlanNode node;
        node.index = i;
        node.access = entries[i].access;
        plan.nodes.push_back(std::move(node));
    }
    // Entries are handled in order, so by the time l is reached, the reach data for every earlier
    // node is final.
    for (std::size_t l = 1; l < n; ++l) {
        // Nearest candidates first: an edge to a farther node that a nearer one already
        // reaches would be implied, so it is skipped.
        for (std::size_t e = l; e-- > 0;) {
            if (reach[e * n + l]) continue;
            if (!meow_conflicts(entries[e], entries[l])) continue;
            plan.nodes[l].depends_on.push_back(e);
            plan.nodes[e].dependents.push_back(l);
            reach[e * n + l] = true;
            ++plan.edge_count;
            // Whatever reaches e now reaches l as well. With three writes to one path, node 2 gets
            // an edge from 1, this loop marks 0 as reaching 2, and the direct edge 0 to 2 is
            // skipped: two edges, levels 2, 1, 0.
            for (std::size_t m = 0; m < e; ++m) {
                if (reach[m * n + e]) reach[m * n + l] = true;
            }
        }
        // The edges were found from the nearest node back, so the list is in descending order
        // until sorted.
        std::sort(plan.nodes[l].depends_on.begin(), plan.nodes[l].depends_on.end());
    }
    // The strings and paths are moved out only now, because the conflict tests above read the
    // target paths of every entry.
    for (std::size_t i = 0; i < n; ++i) {
        plan.nodes[i].tool_name = std::move(entries[i].tool_name);
        plan.nodes[i].target_paths = std::move(entries[i].target_paths);
        plan.nodes[i].cache_key = std::move(entries[i].cache_key);
    }
    plan.recompute_levels();
    return plan;
}

void MeowBatchPlan::recompute_levels() {
    // Dependents have larger indices than the node they wait for, so going backwards finds their
    // levels already computed. A forward pass would read stale ones.
    for (std::size_t i = nodes.size(); i-- > 0;) {
        std::size_t level = 0;
        for (const auto dependent : nodes[i].dependents)
            level = std::max(level, nodes[dependent].level + 1);
        nodes[i].level = level;
    }
}

std::vector<std::size_t> MeowBatchPlan::initial_ready() const {
    std::vector<std::size_t> ready;
    for (const auto& node : nodes) {
        // In a non-empty plan from build this includes at least node 0, which has nothing earlier
        // to wait for.
        if (node.depends_on.empty()) ready.push_back(node.index);
    }
    return ready;
}

// ---------------------------------------------------------------- read-only shell commands

bool is_provably_readonly_shell_command(std::string_view command) {
    const auto trimmed = plumbing::utf8::trim(command);
    if (trimmed.empty()) return false;
    // These are searched in the raw text, before quotes are read, so a quoted "|" in a grep
    // pattern is refused too. The NUL entry needs its explicit length: without it the view would
    // be empty, be found in every text and refuse every command.
    static constexpr std::array<std::string_view, 10> kRefused = {
        "\n", "\r", std::string_view("\0", 1), ">", "<", "|", ";", "`", "$(", "${"};
    for (const auto fragment : kRefused) {
        if (trimmed.find(fragment) != std::string_view::npos) return false;
    }
    // Words as the shell reads their quotes, split at Unicode white space as the command
    // risk classifier splits them; "&&" is the only operator allowed between segments.
    namespace lexer = plumbing::shell_lexer;
    const auto lexed = lexer::tokenize(trimmed, lexer::Blanks::UnicodeWhiteSpace);
    if (!lexed.complete) return false;
    // Starts with one segment so that back() is valid for the first word. The words are views, and
    // lexed is declared earlier so that it outlives them.
    std::vector<std::vector<std::string_view>> segments(1);
    for (const auto& token : lexed.tokens) {
        if (token.kind == lexer::TokenKind::Operator) {
            if (token.text != "&&") return false;
            segments.emplace_back();
        } else {
            segments.back().push_back(token.text);
        }
    }
    if (segments.size() > kMaxReadonlySegments) return false;
    // One unproven segment refuses the whole command: "ls && make" fails on its second segment.
    for (const auto& words : segments) {
        if (!readonly_segment(words)) return false;
    }
    return true;
}

} // namespace dz::domain::types
