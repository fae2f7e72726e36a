#pragma once
// A workspace's repository constitution: path rules that make the agent ask before, or
// refuse, writing the paths they name, whatever the posture. The file fails closed: once it
// exists, a text that cannot be used still asks for every write that names a path.
//
// Also the records that posture evaluation hands to the dispatcher: the decision of one call
// and the per-turn approval gate through which an ask reaches the user.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dz::domain::types {

// ---------------------------------------------------------------- constitution

struct ConstitutionRule {
    std::string id;
    std::string description;
    // Patterns in file order; only trailing "*" widens a pattern to a folder prefix.
    std::vector<std::string> paths;
    // ASCII lower-cased. "deny" and "block" refuse; any other text asks.
    std::string action;

    bool refuses() const { return action == "deny" || action == "block"; }

    bool operator==(const ConstitutionRule&) const = default;
};

struct ConstitutionVerdict {
    enum class Action : std::uint8_t { Ask, Deny };

    Action action = Action::Ask;
    std::string message;

    bool operator==(const ConstitutionVerdict&) const = default;
};

struct RepoConstitution {
    std::vector<ConstitutionRule> rules;
    // Set when the file could not be used; every path then gets an ask with this message.
    std::optional<std::string> fail_closed_reason;
    // The schema version read: 1 for a usable file, 0 when the text was unreadable.
    std::uint32_t version = 1;

    // Always returns a constitution; problems with the text become a fail-closed reason.
    static RepoConstitution parse_strict(std::string_view text);
    // The reason given to a constitution file that exists but could not be read as text.
    static RepoConstitution unreadable(std::string_view read_error);

    // Deny from the first refusing rule that matches, else ask from the first asking rule
    // that matches, else nothing.
    std::optional<ConstitutionVerdict> evaluate_path(std::string_view path) const;

    bool operator==(const RepoConstitution&) const = default;
};

// Supported schema version of constitution.json.
inline constexpr std::uint32_t kConstitutionSchemaVersion = 1;

// The form in which rules and paths are compared: backslashes count as slashes, empty and
// "." segments vanish, ".." removes the segment before it (or is kept when there is none to
// remove), no leading or trailing slash. Letter case and inner spaces are kept.
std::string normalize_rule_path(std::string_view path);

// ---------------------------------------------------------------- posture decision

enum class PostureDecisionKind : std::uint8_t { Allow = 0, Ask = 1, Deny = 2 };

struct PostureDecision {
    std::string rule;
    std::string reason;
    // An approval for the session is remembered under this key; allow and deny carry one too.
    std::string approval_key;
    PostureDecisionKind kind = PostureDecisionKind::Deny;

    bool operator==(const PostureDecision&) const = default;
};

// ---------------------------------------------------------------- approval gate

// The answer of an approval gate. The gate answers a byte; any value other than 0 and 1
// counts as deny.
enum class ApprovalAnswer : std::uint8_t { AllowOnce = 0, AllowSession = 1, Deny = 2 };

constexpr ApprovalAnswer approval_answer_from_byte(std::uint8_t byte) {
    if (byte == 0) return ApprovalAnswer::AllowOnce;
    if (byte == 1) return ApprovalAnswer::AllowSession;
    return ApprovalAnswer::Deny;
}

// Asks the user about one call: the canonical tool name, the decision's reason, its approval
// key and the call's arguments as compact JSON with secrets redacted, so that whoever
// approves sees what the call will do. Blocks until the user answers (or the gate gives up)
// and returns 0 allow once, 1 allow for the session, 2 deny. Called from any thread, with no
// registry lock held.
using TurnApprovalGateFn = std::function<std::uint8_t(const std::string& tool, const std::string& reason,
                                                      const std::string& approval_key,
                                                      const std::string& arguments_json)>;
// Shared: the registry drops its reference when the turn ends while a dispatch that already
// took a handle finishes its question.
using TurnApprovalGate = std::shared_ptr<const TurnApprovalGateFn>;

inline TurnApprovalGate make_turn_approval_gate(TurnApprovalGateFn fn) {
    return std::make_shared<const TurnApprovalGateFn>(std::move(fn));
}

} // namespace dz::domain::types
