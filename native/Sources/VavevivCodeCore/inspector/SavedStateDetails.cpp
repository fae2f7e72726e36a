/*
 * Checks the engine's saved-state report for one conversation and writes it as readable text.
 * parse() accepts or refuses the report as a whole: size first, then the shape of the fields, then
 * ranges and agreement between them, so one bad run refuses everything. A SavedStateDetails made
 * there holds a checked report, and text(), observed() and attributedText() format it without
 * checking again. Times go through the formatter the caller passes in.
 */
#include "VavevivCodeCore/inspector/SavedStateDetails.hpp"

#include <algorithm>
#include <set>

#include "VavevivCodeCore/foundation/Format.hpp"
#include "VavevivCodeCore/foundation/StrictFields.hpp"
#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {

constexpr std::size_t kIdDigits = 64;
constexpr double kLargestSavedSecondsValue = 10000000000.0;

// Exactly 64 characters of 0-9 and a-f, nothing before or after (not even a line feed).
bool isRecordId(std::string_view id) {
    if (id.size() != kIdDigits) return false;
    return std::ranges::all_of(
        id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isIntegrity(std::string_view value) {
    return value == "verified" || value == "legacy" || value == "invalid";
}

// Reads the shape alone; runIsValid() judges the values later. ok() is asked once, after the last
// field, so no partly read run gets out.
std::optional<SavedStateDetails::Run> parseRun(const Json& value) {
    StrictFields fields(value);
    SavedStateDetails::Run run;
    run.id = fields.text("id");
    run.title = fields.text("title");
    run.state = fields.text("state");
    run.integrity = fields.text("integrity");
    run.revision = fields.integer("revision");
    run.updatedAt = fields.number("updatedAt");
    run.issues = fields.texts("issues");
    if (!fields.ok()) return std::nullopt;
    return run;
}

// `state` is not held against a list of known words, so displayState() has to cope with whatever
// arrives; `integrity` must be one of three.
bool runIsValid(const SavedStateDetails::Run& run) {
    return isRecordId(run.id) &&
           hasAtMostGraphemes(run.title, SavedStateDetails::kMaxTitleCharacters) &&
           run.revision >= 0 && isReportTime(run.updatedAt) && isIntegrity(run.integrity) &&
           run.issues.size() <= SavedStateDetails::kMaxIssues;
}

// Only exactly 1 takes the singular: "1 checksum", but "0 checksums".
std::string countedWithPlural(std::int64_t count, std::string_view singular, std::string_view plural) {
    return formatInteger(count) + " " + std::string(count == 1 ? singular : plural);
}

std::string displayState(std::string_view state) {
    std::string text(state);
    std::ranges::replace(text, '_', ' ');
    return capitalizedWords(text);
}

std::string checksumLabel(std::string_view integrity) {
    if (integrity == "verified") return "Checksum matched";
    if (integrity == "legacy") return "Older record · no checksum";
    // After runIsValid() the one value left here is "invalid".
    return "Checksum could not be verified";
}

std::string updateTime(double updatedAt, const DateTimeFormatter& format) {
    // Written as a negated comparison so that NaN is caught together with zero and negative
    // values.
    if (!(updatedAt > 0) || !std::isfinite(updatedAt)) return "Unknown time";
    // Values up to 10,000,000,000 are taken as seconds and multiplied by 1000; larger ones are
    // passed on unchanged. Thus 1,700,000,000 and 1,700,000,000,000 give the same time.
    return format(updatedAt > kLargestSavedSecondsValue ? updatedAt : updatedAt * 1000.0);
}

constexpr std::string_view kClosingNote =
    "A matching checksum checks saved content consistency. It does not prove that project "
    "checks passed or that an instruction was correct. Project-file restore remains in "
    "Checkpoints.";
// The number is part of the sentence and does not follow kMaxRuns, so a change to that limit has
// to be carried over here by hand.
constexpr std::string_view kMoreNote = "Showing the 20 most recently updated instructions. Older "
                                       "instructions remain in conversation history.";

} // namespace

std::optional<SavedStateDetails> SavedStateDetails::parse(const Json& result,
                                                          std::string_view conversation) {
    // Measured before any field is read, so an oversized result is turned away without building a
    // report from it.
    const auto bytes = compactJsonByteCount(result);
    if (!bytes || *bytes > kMaxResultBytes) return std::nullopt;

    StrictFields fields(result);
    Report report;
    report.version = fields.integer("version");
    report.conversation = fields.text("conversation");
    report.observedAt = fields.number("observedAt");
    report.verified = fields.integer("verified");
    report.legacy = fields.integer("legacy");
    report.invalid = fields.integer("invalid");
    report.interrupted = fields.integer("interrupted");
    report.more = fields.boolean("more");
    report.summary = fields.text("summary");
    report.scope = fields.text("scope");
    report.nextAction = fields.text("nextAction");
    const auto& runs = fields.list("runs");
    if (!fields.ok()) return std::nullopt;
    for (const auto& value : runs) {
        auto run = parseRun(value);
        if (!run) return std::nullopt;
        report.runs.push_back(std::move(*run));
    }

    // Refuses a report that belongs to another conversation than the one asked about.
    if (report.version != 1 || report.conversation != conversation) return std::nullopt;
    if (!isReportTime(report.observedAt) || report.runs.size() > kMaxRuns) return std::nullopt;
    // The set holds views into the runs' own ids, so `report.runs` must not change while it is in
    // use. Three runs with two distinct ids give a set of two and are refused.
    std::set<std::string_view> ids;
    for (const auto& run : report.runs) ids.insert(run.id);
    if (ids.size() != report.runs.size()) return std::nullopt;
    const auto runCount = static_cast<std::int64_t>(report.runs.size());
    // With three runs, a count of 4 or -1 is refused. The counts therefore cannot exceed the
    // listed runs, even when `more` says that others exist.
    for (const auto count : {report.verified, report.legacy, report.invalid, report.interrupted})
        if (count < 0 || count > runCount) return std::nullopt;
    if (!std::ranges::all_of(report.runs, runIsValid)) return std::nullopt;
    return SavedStateDetails(std::move(report));
}

std::string SavedStateDetails::observed(const DateTimeFormatter& format) const {
    // `observedAt` goes to the formatter as it is, without the scaling that updateTime() applies
    // to a run's time.
    return "Observed " + format(report_.observedAt) + " · Reload to update";
}

std::string SavedStateDetails::text(const DateTimeFormatter& format) const {
    const auto& r = report_;
    std::vector<std::string> sections;
    sections.push_back(r.summary);
    // Without runs the next action stands alone, with no heading, and the checksum and instruction
    // sections are left out.
    if (r.runs.empty()) {
        sections.push_back(r.nextAction);
    } else {
        // Two verified, one legacy and one invalid give "2 checksums matched · 1 older record
        // without checksums" and, on a second line of the same section, "1 record needs
        // attention".
        auto checksums = countedWithPlural(r.verified, "checksum", "checksums") + " matched · " +
                         formatInteger(r.legacy) + " older " +
                         (r.legacy == 1 ? "record" : "records") + " without checksums";
        if (r.invalid >= 1)
            checksums += "\n" + countedWithPlural(r.invalid, "record needs", "records need") + " attention";
        sections.push_back(std::move(checksums));
        if (r.interrupted >= 1)
            sections.push_back(formatInteger(r.interrupted) + " interrupted " +
                               (r.interrupted == 1 ? "instruction" : "instructions") +
                               " retained. No work was replayed.");
        sections.push_back("Next step\n" + r.nextAction);
        sections.emplace_back("Saved instructions\nNewest saved updates first. Open Instruction… "
                              "shows the result and related evidence.");
        for (const auto& run : r.runs) {
            // Each run is a section of its own: state and title, checksum and revision, time, then
            // one line per issue. Single line feeds hold it together, since blank lines part the
            // sections.
            auto section = displayState(run.state) + " · " + run.title + "\n" +
                           checksumLabel(run.integrity) + " · Revision " +
                           formatInteger(run.revision) + "\n" + updateTime(run.updatedAt, format);
            for (const auto& issue : run.issues) section += "\n" + issue;
            sections.push_back(std::move(section));
        }
    }
    if (r.more) sections.emplace_back(kMoreNote);
    sections.push_back("Scope\n" + r.scope);
    sections.emplace_back(kClosingNote);
    return joined(sections, "\n\n");
}

// The strings listed here repeat the summary and headings that text() writes; renaming a heading
// there means renaming it here too.
StyledText SavedStateDetails::attributedText(const DateTimeFormatter& format) const {
    return reportStyledText(text(format),
                            {report_.summary, "Next step", "Saved instructions", "Scope"});
}

} // namespace vaveviv::core
