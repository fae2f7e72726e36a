#pragma once
// The commit history of the source control window: one record per commit as the engine lists
// it (newest first, at most 40), and what each row of the history pane shows. The history is
// drawn on one straight rail whatever the branches and merges: the engine's log carries no
// parent links, so the rows only say where the rail starts and stops.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct GitGraphCommit {
    std::string hash;
    std::string shortHash;
    std::string subject;
    std::string author;
    std::string relativeTime; // as git phrased it
    std::vector<std::string> refs; // branch and tag names; only the first is shown
    bool isHead = false;

    // One element of a `git.log` result's `commits`; nothing without a text `hash`.
    static std::optional<GitGraphCommit> decode(const Json& entry);
    // Every element of `commits` that decodes, in reply order; empty without such a list.
    static std::vector<GitGraphCommit> decodeList(const Json& result);

    // " <first ref> ", or empty when there is no ref or the first one is empty.
    std::string badge() const;
    // "<shortHash> · <subject>\n<author> · <relativeTime>".
    std::string toolTip() const;

    friend bool operator==(const GitGraphCommit&, const GitGraphCommit&) = default;
};

// The rail of one row, in the row's own coordinates (y grows downwards), for a row `height`
// high: the line joins the rows above and below, starting at the first dot and ending at the
// last; the dot sits at the centre, hollow for HEAD.
struct CommitGraphRail {
    bool isHead = false;
    bool isFirst = false;
    bool isLast = false;

    static constexpr double kLineWidth = 1.75;
    static constexpr double kDotDiameter = 8;
    static constexpr double kWidth = 14;
    static constexpr double kHeight = 24;

    struct Line {
        double y0 = 0;
        double y1 = 0;
        friend bool operator==(const Line&, const Line&) = default;
    };
    // The vertical line at the centre's x, when it has any length.
    std::optional<Line> line(double height) const;
    bool hollowDot() const { return isHead; }

    static CommitGraphRail forRow(std::size_t index, std::size_t count, bool isHead);
    friend bool operator==(const CommitGraphRail&, const CommitGraphRail&) = default;
};

// What one history row shows.
struct GitGraphRow {
    CommitGraphRail rail;
    std::string subject;
    bool semibold = false; // the HEAD commit
    std::string badge; // empty for none
    std::string toolTip;
};

// The history pane's state apart from drawing. Callbacks are run only when set.
class SourceControlGraphState {
public:
    void update(std::vector<GitGraphCommit> commits, std::string repoName, bool hasRemote);

    const std::vector<GitGraphCommit>& commits() const { return commits_; }
    const std::string& repoName() const { return repoName_; }
    // Fetch, pull and push need a remote; refresh is always enabled.
    bool remoteButtonsEnabled() const { return hasRemote_; }
    std::size_t rowCount() const { return commits_.size(); }
    std::optional<GitGraphRow> row(std::size_t index) const;

    // A click on `row`: the commit's full hash to `onSelectCommit`, nothing outside the list.
    void rowClicked(int row) const;
    void fetch() const;
    void pull() const;
    void push() const;
    void refresh() const;
    // Drops every callback; nothing is called afterwards.
    void dispose();

    std::function<void(const std::string&)> onSelectCommit;
    std::function<void()> onFetch;
    std::function<void()> onPull;
    std::function<void()> onPush;
    std::function<void()> onRefresh;

private:
    std::vector<GitGraphCommit> commits_;
    std::string repoName_;
    bool hasRemote_ = true;
};

} // namespace vaveviv::core
