/*
 * Turns git's zero-context diff of one file into sets of changed line numbers, and fetches that
 * diff without blocking the main queue. parse() walks the text line by line and relies on the
 * counts in each hunk header to know where the hunk ends; onPage() and jumpTarget() then work on
 * the sets alone. loadGitDiff() runs two git children in sequence through collectGitRun(), the
 * first one's output shaping the arguments of the second. The handlers of a child share one record
 * under a mutex, and the result returns through the main queue.
 */
#include "VavevivCodeCore/inspector/RecentChanges.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <mutex>

#include "VavevivCodeCore/foundation/ChildProcess.hpp"
#include "VavevivCodeCore/foundation/MainQueue.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"
#include "VavevivCodeCore/source_control/GitHardening.hpp"

namespace vaveviv::core {
namespace {

// Reads the decimal run at the start of `text`; nothing when there is none or it overflows.
std::optional<std::int64_t> leadingNumber(std::string_view& text) {
    std::int64_t value = 0;
    // On failure `text` keeps its characters, so the caller still sees what could not be read.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

struct Range {
    std::optional<std::int64_t> start;
    std::int64_t count = 1;
};

// "a[,b]" after the sign; a missing count is 1.
Range readRange(std::string_view text) {
    Range range;
    // "12,3 +14,5 @@" gives start 12 and count 3; "12 +14 @@" has no comma after the number, so
    // the count stays 1.
    range.start = leadingNumber(text);
    if (range.start && text.starts_with(',')) {
        text.remove_prefix(1);
        range.count = leadingNumber(text).value_or(1);
    }
    return range;
}

// Lines of each side still to come in the current hunk. A malformed diff can push a count below
// zero, hence the tests for greater than zero.
struct Hunk {
    std::int64_t oldLeft = 0;
    std::int64_t newLeft = 0;
    bool open() const { return oldLeft > 0 || newLeft > 0; }
};

} // namespace

RecentChanges RecentChanges::parse(std::string_view diff) {
    RecentChanges changes;
    bool inHunk = false;
    Hunk hunk;
    std::int64_t line = 0;
    std::int64_t pendingRemovals = 0;
    std::size_t at = 0;
    while (at <= diff.size()) {
        const auto end = std::min(diff.find('\n', at), diff.size());
        const auto text = diff.substr(at, end - at);
        at = end + 1;
        // Closing by count comes before the line is looked at, so the "---" and "+++" headers of a
        // following file are not taken for changes.
        if (inHunk && !hunk.open()) inHunk = false;
        if (!inHunk) {
            if (!text.starts_with("@@ ")) continue;
            const auto minus = text.find('-');
            const auto plus = text.find('+');
            // A '-' behind the '+' belongs to the new range or the text after it, so it is not
            // read as the old range.
            const auto old = minus != std::string_view::npos && minus < plus
                                 ? readRange(text.substr(minus + 1))
                                 : Range{};
            if (plus != std::string_view::npos) {
                const auto fresh = readRange(text.substr(plus + 1));
                line = fresh.start.value_or(1);
                hunk = Hunk{old.count, fresh.count};
            } else {
                hunk = Hunk{old.count, 0};
            }
            pendingRemovals = 0;
            inHunk = true;
            continue;
        }
        // An empty line stands for an empty context line, which keeps the numbering going when the
        // leading blank is missing.
        const char first = text.empty() ? ' ' : text.front();
        switch (first) {
        case '-':
            ++pendingRemovals;
            --hunk.oldLeft;
            break;
        case '+':
            if (pendingRemovals > 0) {
                changes.modified.insert(line);
                --pendingRemovals;
            } else {
                changes.added.insert(line);
            }
            ++line;
            --hunk.newLeft;
            break;
        case ' ':
            // Removals before a context line must not turn additions after it into modifications.
            pendingRemovals = 0;
            ++line;
            --hunk.oldLeft;
            --hunk.newLeft;
            break;
        case '\\': break; // "\ No newline at end of file"
        default: inHunk = false; break; // a malformed hunk ends here
        }
    }
    return changes;
}

RecentChanges RecentChanges::onPage(std::int64_t lineBase, std::int64_t lineCount) const {
    RecentChanges page;
    const auto take = [&](const std::set<std::int64_t>& from, std::set<std::int64_t>& into) {
        for (auto it = from.lower_bound(lineBase); it != from.end() && *it < lineBase + lineCount;
             ++it)
            into.insert(*it - lineBase + 1);
    };
    take(added, page.added);
    take(modified, page.modified);
    return page;
}

std::optional<std::int64_t> RecentChanges::jumpTarget(std::int64_t currentLine) const {
    std::set<std::int64_t> all = added;
    all.insert(modified.begin(), modified.end());
    if (all.empty()) return std::nullopt;
    const auto after = all.upper_bound(currentLine);
    return after != all.end() ? *after : *all.begin();
}

std::string jumpToChangesTitle(std::size_t total) {
    if (total == 0) return "Jump to Changes";
    return "Jump to Changes (" + std::to_string(total) + ")";
}

// The options before "diff" are git's own and must precede the subcommand. --no-color keeps escape
// codes away from the first character, which parse() switches on; HEAD covers staged and unstaged
// changes alike; "--" makes a name starting with a dash count as a path.
std::vector<std::string> gitDiffArguments(const GitDiffRequest& request) {
    return {"-c",
            "core.fsmonitor=false",
            "-C",
            request.folder,
            "diff",
            "--no-ext-diff",
            "--no-textconv",
            "--no-color",
            "--unified=0",
            "HEAD",
            "--",
            request.path};
}

namespace {

// What one git child left: its exit status and standard output.
struct GitRun {
    int status = -1;
    std::string output;
};

// Runs one git child and hands what it left to `finished` on the child's own thread once both
// its output has ended and it has exited, in either order; none when it could not start.
void collectGitRun(const SpawnRequest& spawn, std::function<void(std::optional<GitRun>)> finished) {
    struct Collected {
        std::mutex mutex;
        GitRun run;
        bool outputEnded = false;
        bool exited = false;
        std::function<void(std::optional<GitRun>)> finished;

        // Called with the lock held by both ending handlers; the later one finds both flags set.
        // Clearing `finished` makes the callback run once, and unlocking first keeps the mutex
        // free while it runs, which may include starting the next child.
        void finishIfComplete(std::unique_lock<std::mutex>& lock) {
            if (!outputEnded || !exited || !finished) return;
            auto callback = std::move(finished);
            finished = nullptr;
            auto taken = std::move(this->run);
            lock.unlock();
            callback(std::move(taken));
        }
    };
    auto collected = std::make_shared<Collected>();
    collected->finished = std::move(finished);

    ChildProcess::Handlers handlers;
    handlers.output = [collected](int fd) {
        char buffer[65536];
        for (;;) {
            const auto got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                std::lock_guard lock(collected->mutex);
                collected->run.output.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && errno == EINTR) continue;
            // Nothing more to read for now: the descriptor stays open for the next call. End of
            // file and other read errors fall through and end the output.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return ChildProcess::OutputAction::keep;
            std::unique_lock lock(collected->mutex);
            collected->outputEnded = true;
            collected->finishIfComplete(lock);
            return ChildProcess::OutputAction::close;
        }
    };
    handlers.diagnostic = [](std::string_view) {};
    handlers.exited = [collected](int status) {
        std::unique_lock lock(collected->mutex);
        collected->run.status = status;
        collected->exited = true;
        collected->finishIfComplete(lock);
    };
    auto child = ChildProcess::spawn(spawn, std::move(handlers));
    if (!child) {
        std::unique_lock lock(collected->mutex);
        // The child never started, so this callback runs on the calling thread, before
        // collectGitRun() returns.
        if (auto callback = std::move(collected->finished)) {
            collected->finished = nullptr;
            lock.unlock();
            callback(std::nullopt);
        }
        return;
    }
    (*child)->closeInput();
}

} // namespace

void loadGitDiff(const GitDiffRequest& request, MainQueue& main,
                 std::function<void(std::optional<std::string>)> done) {
    struct stat entry {};
    // The entry's type does not matter, so a ".git" file passes as well as a directory. The
    // refusal is posted, not called directly, so `done` never runs inside this function.
    if (::lstat((request.folder + "/.git").c_str(), &entry) != 0) {
        main.post([done = std::move(done)] { done(std::nullopt); });
        return;
    }
    // First the repository's own filter drivers, so that the diff can switch them off; then
    // the diff. Both run off the main queue; the result goes to it once the diff is in.
    const SpawnRequest listing{request.git, filterListingArguments(request.folder), request.folder,
                               request.environment};
    // `request` is captured by copy because this function returns before the children finish.
    collectGitRun(listing, [request, poster = main.poster(),
                            done = std::move(done)](std::optional<GitRun> listed) mutable {
        const auto drivers = listed ? repositoryFilterDrivers(listed->output) : std::vector<std::string>{};
        SpawnRequest diff{request.git, hardenedGitArguments(drivers, gitDiffArguments(request)),
                          request.folder, request.environment};
        addPassThroughValues(diff.environment);
        collectGitRun(diff, [poster, done = std::move(done)](std::optional<GitRun> ran) mutable {
            std::optional<std::string> text;
            // An unchanged file makes git exit with 0 and write nothing, so it too ends as no
            // text.
            if (ran && ran->status == 0 && !ran->output.empty() && isValidUtf8(ran->output))
                text = std::move(ran->output);
            poster.post([done = std::move(done), text = std::move(text)]() mutable { done(std::move(text)); });
        });
    });
}

} // namespace vaveviv::core
