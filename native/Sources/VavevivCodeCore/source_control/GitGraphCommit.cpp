/*
 * Turns the engine's commit list into records and derives from them what each row of the history
 * pane shows. Decoding runs first, update() then stores the list, and row() works out rail, badge
 * and tool tip afresh from the stored commits on each call. Row numbers are indices into that
 * stored list, so a click or a rail belongs to the list of the latest update().
 */
#include "VavevivCodeCore/source_control/GitGraphCommit.hpp"

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {
namespace {

constexpr std::size_t kShortHashCharacters = 7;

std::string commitTextOr(const Json& entry, std::string_view key) {
    const auto* value = jsonText(entry, key);
    return value ? *value : std::string();
}

} // namespace

// Only the hash is required. Other texts fall back to empty, refs to an empty list and isHead to
// false, so an incomplete entry still gets a row.
std::optional<GitGraphCommit> GitGraphCommit::decode(const Json& entry) {
    const auto* hash = jsonText(entry, "hash");
    if (!hash) return std::nullopt;
    GitGraphCommit commit;
    commit.hash = *hash;
    const auto* shortHash = jsonText(entry, "shortHash");
    // A shortHash that is present is kept as it is, even when empty; the prefix of the full hash
    // stands in only when the field is missing or not text.
    commit.shortHash =
        shortHash ? *shortHash : std::string(prefixGraphemes(*hash, kShortHashCharacters));
    commit.subject = commitTextOr(entry, "subject");
    commit.author = commitTextOr(entry, "author");
    commit.relativeTime = commitTextOr(entry, "relativeTime");
    commit.refs = jsonTextList(jsonMember(entry, "refs")).value_or(std::vector<std::string>{});
    commit.isHead = jsonBool(entry, "isHead").value_or(false);
    return commit;
}

std::vector<GitGraphCommit> GitGraphCommit::decodeList(const Json& result) {
    std::vector<GitGraphCommit> commits;
    const auto* list = jsonArray(result, "commits");
    if (!list) return commits;
    for (const auto& entry : *list) {
        // A bad entry is dropped alone. If the second of three fails, the third becomes index 1,
        // so indices can differ from those in the reply.
        if (auto commit = decode(entry)) commits.push_back(std::move(*commit));
    }
    return commits;
}

std::string GitGraphCommit::badge() const {
    if (refs.empty() || refs.front().empty()) return {};
    return " " + refs.front() + " ";
}

std::string GitGraphCommit::toolTip() const {
    return shortHash + " · " + subject + "\n" + author + " · " + relativeTime;
}

// With height 24 a middle row gives 0 to 24, the first 12 to 24 and the last 0 to 12. A lone
// commit is both first and last, which gives 12 to 12 and so no line.
std::optional<CommitGraphRail::Line> CommitGraphRail::line(double height) const {
    const double centre = height / 2;
    const Line line{isFirst ? centre : 0, isLast ? centre : height};
    if (line.y0 < line.y1) return line;
    return std::nullopt;
}

CommitGraphRail CommitGraphRail::forRow(std::size_t index, std::size_t count, bool isHead) {
    // Adding to index rather than subtracting from count avoids unsigned wrap-around when count is
    // 0.
    return {isHead, index == 0, index + 1 == count};
}

void SourceControlGraphState::update(std::vector<GitGraphCommit> commits, std::string repoName,
                                     bool hasRemote) {
    commits_ = std::move(commits);
    repoName_ = std::move(repoName);
    hasRemote_ = hasRemote;
}

std::optional<GitGraphRow> SourceControlGraphState::row(std::size_t index) const {
    if (index >= commits_.size()) return std::nullopt;
    const auto& commit = commits_[index];
    return GitGraphRow{CommitGraphRail::forRow(index, commits_.size(), commit.isHead),
                       commit.subject, commit.isHead, commit.badge(), commit.toolTip()};
}

void SourceControlGraphState::rowClicked(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= commits_.size()) return;
    if (onSelectCommit) onSelectCommit(commits_[static_cast<std::size_t>(row)].hash);
}

void SourceControlGraphState::fetch() const {
    if (onFetch) onFetch();
}
void SourceControlGraphState::pull() const {
    if (onPull) onPull();
}
void SourceControlGraphState::push() const {
    if (onPush) onPush();
}
void SourceControlGraphState::refresh() const {
    if (onRefresh) onRefresh();
}

// Only the callbacks go; the commits and the repository name stay readable.
void SourceControlGraphState::dispose() {
    onSelectCommit = nullptr;
    onFetch = nullptr;
    onPull = nullptr;
    onPush = nullptr;
    onRefresh = nullptr;
}

} // namespace vaveviv::core
