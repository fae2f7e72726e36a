// The file overview and the per-declaration explanations of the code tutor.
#include "VavevivCodeCore/tutor/CodePedagogy.hpp"

#include <algorithm>
#include <array>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

namespace {


// Case-sensitive, so callers lowercase the text first where case must not matter.
bool contains(std::string_view text, std::string_view needle) {
    return text.find(needle) != std::string_view::npos;
}

bool containsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return contains(text, needle); });
}

// One layer of a project, recognised by a header tag or by the path. The path parts are compared
// with a lowercased path and so must be lowercase themselves.
struct Zone {
    std::string_view tag;
    std::initializer_list<std::string_view> pathParts;
    std::string_view title;
    std::string_view summary;
};

// The first row whose tag is in the file's header or whose folder word is in its path wins.
const std::array<Zone, 5> kZones{{
    {"[LAYER: UI]", {"/ui/", "window", "view"}, "Interface (UI) File",
     "Draws screens, buttons, and visual layout, and translates your clicks or keystrokes "
     "into app actions."},
    {"[LAYER: DOMAIN]", {"/domain/"}, "Core Rules (Domain) File",
     "Defines the pure rules, data shapes, and contracts of the app\u2014no disk, network, "
     "or UI code."},
    {"[LAYER: INFRASTRUCTURE]", {"/infrastructure/"}, "Adapter (Infrastructure) File",
     "Connects the app to the outside world\u2014reading files, running Git/shell commands, "
     "or calling web APIs."},
    {"[LAYER: CORE]", {"/core/"}, "Coordinator (Core) File",
     "Orchestrates multi-step workflows by combining domain rules with infrastructure "
     "adapters."},
    {"[LAYER: PLUMBING]", {"/plumbing/", "/utils/"}, "Helper (Plumbing) File",
     "Provides small, self-contained utility functions reused across many parts of the app."},
}};

// A sentence shared by several name endings or beginnings. inferPurpose decides which end is
// compared: suffixes for the component table, prefixes for the action table. The affixes must be
// lowercase, because the name is lowercased before the test.
struct Purpose {
    std::initializer_list<std::string_view> affixes;
    std::string_view sentence;
};

// Matched against the end of a name, where a type's kind usually stands: "SettingsStore" ends in
// "store" and gets the saved-state sentence.
const std::array<Purpose, 5> kComponentPurposes{{
    {{"window", "modal", "panel"},
     "Manages a macOS window or dialog sheet that the user interacts with."},
    {{"view", "cell", "button"}, "Draws a visual piece of the interface on screen."},
    {{"store", "cache", "registry"}, "Stores and retrieves saved state or lookup data."},
    {{"client", "runner", "manager"}, "Coordinates background work or external tools/services."},
    {{"state", "config", "policy"}, "Holds structured settings or live state for a feature."},
}};

// Matched against the start of a name, in row order. An affix need not be a whole word, so a short
// one such as "on" or "is" matches whatever begins with those letters; a new row placed earlier
// can take names from later ones.
const std::array<Purpose, 7> kActionPurposes{{
    {{"load", "fetch", "read", "get", "resolve"},
     "Reads, looks up, or loads data needed by the app."},
    {{"save", "write", "store", "persist"}, "Saves changes so they are not lost."},
    {{"render", "draw", "update", "refresh", "apply", "show"},
     "Updates what is displayed or active on screen."},
    {{"parse", "format", "build", "create", "make"},
     "Transforms raw input into structured data or formatted output."},
    {{"handle", "on", "toggle", "open", "close", "jump", "select"},
     "Responds to a user click, shortcut, or navigation event."},
    {{"check", "verify", "validate", "is", "can"},
     "Checks a condition or safety rule before proceeding."},
    {{"test"}, "Automated test that verifies a specific behavior works correctly."},
}};

} // namespace

// The zone depends on the source and path alone, and the reading tip on the declarations alone. A
// file that matches no zone keeps the generic title and summary set at the start.
FilePedagogyOverview CodePedagogy::fileOverview(std::string_view source, std::string_view path,
                                                const std::vector<CodeDeclaration>& declarations) {
    // Only the start of the source is searched for a tag, so the same text deeper in the file, for
    // example in a string, does not set the zone. The header keeps its case, so tags must match
    // exactly.
    const std::string_view header = prefixGraphemes(source, kHeaderCharacters);
    const std::string lowerPath = lowercased(path);
    FilePedagogyOverview overview{
        "Source File", "Defines building blocks and actions that power this part of the project.",
        {}};
    for (const auto& zone : kZones) {
        // Tag and path are tested together for each row, so an earlier row's path match beats a
        // later row's tag: a path containing "window" gives the interface zone even when the
        // header says "[LAYER: CORE]".
        if (contains(header, zone.tag) || containsAny(lowerPath, zone.pathParts)) {
            overview.zoneTitle = zone.title;
            overview.zoneSummary = zone.summary;
            break;
        }
    }
    const auto has = [&](std::string_view category) {
        return std::any_of(declarations.begin(), declarations.end(),
                           [&](const auto& d) { return d.friendlyCategory() == category; });
    };
    // The combined case has to be tested first, since the branch for actions alone would also
    // accept it. Components without actions get the general tip at the end.
    if (has("Action") && has("Component"))
        overview.readingOrderTip = "Start with Components first to see what data exists, then "
                                   "read Actions to see what changes it.";
    else if (has("Action"))
        overview.readingOrderTip = "Read Actions from top to bottom\u2014earlier actions are "
                                   "usually the main entry points.";
    else
        overview.readingOrderTip =
            "Scan the items on the left to see the high-level shape of this file.";
    return overview;
}

// Walks upwards from the line above the declaration and stops at the first line that is not a
// comment. A blank line or an attribute between comment and declaration therefore yields nothing.
std::optional<std::string> CodePedagogy::extractDocComment(
    int index, const std::vector<std::string_view>& lines) {
    if (index < 1) return std::nullopt;
    std::vector<std::string_view> collected;
    for (int i = std::min(index, static_cast<int>(lines.size())) - 1; i >= 0; --i) {
        const std::string_view line = trimSpacesAndTabs(lines[static_cast<std::size_t>(i)]);
        // The three-slash form is tested first because it also starts with two slashes; the other
        // order would leave a slash in the text. In the "//" and "# " forms a layer tag ends the
        // walk, which keeps the file's layer header out of the explanation.
        if (line.starts_with("///"))
            collected.push_back(trimSpacesAndTabs(line.substr(3)));
        else if (line.starts_with("//") && !contains(line, "[LAYER:"))
            collected.push_back(trimSpacesAndTabs(line.substr(2)));
        else if (line.starts_with("# ") && !contains(line, "[LAYER:"))
            collected.push_back(trimSpacesAndTabs(line.substr(2)));
        else
            break;
        // Empty comment lines count towards the limit too, and the lines kept are those nearest
        // the declaration.
        if (collected.size() >= kMaxDocCommentLines) break;
    }
    std::string joined;
    // The lines were collected from the bottom up, so reading them backwards restores their order.
    for (auto it = collected.rbegin(); it != collected.rend(); ++it) {
        if (it->empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += *it;
    }
    // Comment lines without any text count as no comment.
    if (joined.empty()) return std::nullopt;
    return joined;
}

// Plain text search on one line: "func load(id: Int) -> String {" gives the inputs "id: Int" and
// the output "String". Without a complete pair of parentheses both fields stay empty, which
// differs from an empty pair, reported as taking no parameters.
SignatureIO CodePedagogy::parseSignatureIO(std::string_view line) {
    SignatureIO io;
    const auto open = line.find('(');
    if (open == std::string_view::npos) return io;
    const auto close = line.find(')', open + 1);
    if (close == std::string_view::npos) return io;
    const auto parameters = trimSpacesAndTabs(line.substr(open + 1, close - open - 1));
    io.inputs = parameters.empty() ? std::string("None (takes no parameters)")
                                   : std::string(prefixGraphemes(parameters,
                                                                 kMaxInputsCharacters));
    // The arrow is looked for only after the closing parenthesis, so one among the parameters is
    // not taken for the result. Without an arrow the inputs are still returned.
    std::string_view rest = line.substr(close + 1);
    const auto arrow = rest.find("->");
    if (arrow == std::string_view::npos) return io;
    rest = rest.substr(arrow + 2);
    // The first stretch that is neither empty nor holds "{": the result type before a body.
    while (!rest.empty() && rest.front() == '{') rest.remove_prefix(1);
    rest = trimSpacesAndTabs(rest.substr(0, rest.find('{')));
    // An arrow followed by nothing but a body leaves the output unset instead of storing an empty
    // string.
    if (!rest.empty()) io.output = std::string(prefixGraphemes(rest, kMaxOutputCharacters));
    return io;
}

// The category picks the table, so one name can get different sentences: "loadView" as a Component
// ends in "view" and draws something, while as an Action it starts with "load" and reads data.
std::string CodePedagogy::inferPurpose(std::string_view name, std::string_view category) {
    // The placeholder keeps the fallback sentences readable for an empty name. They show the name
    // in its own case; the lowercase copy serves only the matching.
    const std::string shown = name.empty() ? std::string("this item") : std::string(name);
    const std::string lower = lowercased(shown);
    if (category == "Component") {
        for (const auto& row : kComponentPurposes)
            for (const auto suffix : row.affixes)
                if (std::string_view(lower).ends_with(suffix)) return std::string(row.sentence);
        return "Defines the data structure and responsibilities for " + shown + ".";
    }
    // Each category other than "Component" comes here, sections and modules included.
    for (const auto& row : kActionPurposes)
        for (const auto prefix : row.affixes)
            if (std::string_view(lower).starts_with(prefix)) return std::string(row.sentence);
    return "Performs the '" + shown + "' operation within this file.";
}

// Categories are compared exactly, case included; an unknown one gets the neutral bookmark text,
// so the result is never empty. A new category needs a branch here and in conceptExplanation to
// get texts of its own.
std::string CodePedagogy::analogy(std::string_view category) {
    if (category == "Component")
        return "Think of it like a blueprint for a toy-brick model \u2014 it defines a reusable "
               "shape and its pieces.";
    if (category == "Action")
        return "Think of it like a recipe step \u2014 a named task the app can run whenever "
               "needed.";
    if (category == "Section")
        return "Think of it like a book chapter \u2014 extra abilities grouped neatly onto an "
               "existing component.";
    if (category == "Contract")
        return "Think of it like a wall-outlet standard \u2014 any component plugging in "
               "promises to fit.";
    if (category == "Module")
        return "Think of it like a labeled drawer \u2014 keeps related code neatly organized "
               "together.";
    return "Think of it like a labeled bookmark the rest of the file can refer back to.";
}

std::string CodePedagogy::conceptExplanation(std::string_view category) {
    if (category == "Component")
        return "A Component (class, struct, or enum) groups related data and behaviors "
               "together into a single building block.";
    if (category == "Action")
        return "An Action (function or method) performs one specific job when "
               "triggered\u2014like saving a file, handling a click, or computing a result.";
    if (category == "Section")
        return "A Section (extension or impl block) adds organized groups of actions onto an "
               "existing component.";
    if (category == "Contract")
        return "A Contract (protocol, trait, or interface) lists required abilities without "
               "dictating how each component implements them.";
    if (category == "Module")
        return "A Module namespaces related components and actions so large projects stay "
               "easy to navigate.";
    return "A named definition declared in this file that other parts of the code can "
           "reference.";
}

// Builds the notes in a fixed order: one on visibility, then those on async, @objc and override
// where they apply, and one on references. The list thus holds two to five entries.
std::vector<std::string> CodePedagogy::contextNotes(const CodeDeclaration& declaration,
                                                    int referenceCount) {
    const std::string title = lowercased(declaration.title);
    std::vector<std::string> notes;
    // The trailing space makes the keyword end there: "public private(set) var" does not contain
    // "private " and is reported as shared. A title holding both full keywords counts as private,
    // since that test runs first.
    if (containsAny(title, {"private ", "fileprivate "}))
        notes.emplace_back("Internal helper \u2014 only used inside this file.");
    else if (containsAny(title, {"public ", "pub ", "export "}))
        notes.emplace_back("Shared \u2014 other files in the project can call this.");
    else
        notes.emplace_back("Module-internal \u2014 usable by sibling files in this target.");
    if (contains(title, "async "))
        notes.emplace_back("Runs asynchronously so the interface stays responsive.");
    // The title was lowercased above, so each needle here must be lowercase to match.
    if (contains(title, "@objc"))
        notes.emplace_back("Connected directly to a UI button, menu item, or shortcut.");
    if (contains(title, "override "))
        notes.emplace_back("Customizes default system or parent-class behavior.");
    // The count comes from the caller and is taken as excluding the declaration itself, as "other"
    // in both texts says.
    if (referenceCount == 0)
        notes.emplace_back("Entry point or externally triggered (0 other mentions in this file).");
    else
        notes.push_back("Referenced " + std::to_string(referenceCount) + " other time" +
                        (referenceCount == 1 ? "" : "s") + " in this file.");
    return notes;
}

} // namespace vaveviv::core
