/*
 * Decides whether a task passes the user's conditions and converts a condition to the JSON sent to
 * the engine. A filter built by make has a trimmed, non-empty value; includes then compares it
 * without regard to letter case and applies the operator last. The raw texts serve as labels, as
 * lookup keys and, with the field in lower case, as wire values, so changing one affects all
 * three.
 */
#include "VavevivCodeCore/tasks/ProjectTaskFilter.hpp"

#include <algorithm>

#include "VavevivCodeCore/foundation/Text.hpp"

namespace vaveviv::core {

std::string_view ProjectTaskFilter::rawValue(Field field) {
    switch (field) {
    case Field::status: return "Status";
    case Field::owner: return "Owner";
    case Field::tag: return "Tag";
    }
    return {};
}

std::string_view ProjectTaskFilter::rawValue(Operator operation) {
    switch (operation) {
    case Operator::isValue: return "is";
    case Operator::isNot: return "is not";
    }
    return {};
}

std::optional<ProjectTaskFilter::Field> ProjectTaskFilter::fieldFromRawValue(std::string_view raw) {
    // Searching through rawValue keeps both directions in step, but a new case must also be added
    // to allFields to be found.
    for (auto field : allFields)
        if (rawValue(field) == raw) return field;
    return std::nullopt;
}

std::optional<ProjectTaskFilter::Operator>
ProjectTaskFilter::operatorFromRawValue(std::string_view raw) {
    for (auto operation : allOperators)
        if (rawValue(operation) == raw) return operation;
    return std::nullopt;
}

std::optional<ProjectTaskFilter> ProjectTaskFilter::make(Field field, Operator operation,
                                                         std::string_view value) {
    const auto trimmed = trimWhiteSpace(value);
    if (trimmed.empty()) return std::nullopt;
    return ProjectTaskFilter{field, operation, std::string(trimmed)};
}

Json ProjectTaskFilter::wireValue() const {
    return Json{{"field", lowercased(rawValue(field))},
                {"operator", std::string(rawValue(operation))},
                {"value", value}};
}

bool ProjectTaskFilter::includes(const ProjectTask& task) const {
    bool matches = false;
    switch (field) {
    case Field::status: {
        // A status typed or chosen as its label ("In Progress") reads as "in_progress".
        auto wanted = lowercased(value);
        std::ranges::replace(wanted, ' ', '_');
        // The task's status needs no lowering, since parse admits only the table's lower-case
        // values.
        matches = wanted == task.status;
        break;
    }
    case Field::owner: matches = lowercased(task.owner) == lowercased(value); break;
    case Field::tag: {
        const auto wanted = lowercased(value);
        // One equal tag is enough; part of a tag does not match.
        matches = std::ranges::any_of(
            task.tags, [&](const std::string& tag) { return lowercased(tag) == wanted; });
        break;
    }
    }
    // Negation covers the whole match, so "is not" on a tag passes only tasks where no tag equals
    // it, including tasks without tags.
    return operation == Operator::isValue ? matches : !matches;
}

bool ProjectTaskFilter::includes(std::span<const ProjectTaskFilter> filters,
                                 const ProjectTask& task) {
    // Filters combine with "and", so two "is" filters on Owner with different names let nothing
    // through.
    return std::ranges::all_of(filters,
                               [&](const ProjectTaskFilter& f) { return f.includes(task); });
}

} // namespace vaveviv::core
