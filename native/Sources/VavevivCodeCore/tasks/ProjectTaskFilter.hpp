#pragma once
// One condition the user sets on the task board, and how the board applies it.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "VavevivCodeCore/foundation/Json.hpp"
#include "VavevivCodeCore/tasks/ProjectTask.hpp"

namespace vaveviv::core {

struct ProjectTaskFilter {
    enum class Field { status, owner, tag };
    enum class Operator { isValue, isNot };

    Field field = Field::status;
    Operator operation = Operator::isValue;
    std::string value; // trimmed of white space and line breaks, never empty

    // Cases in their order, their raw texts (also their labels), and the case of a raw text
    // (exact and case-sensitive).
    static constexpr std::array<Field, 3> allFields = {Field::status, Field::owner, Field::tag};
    static constexpr std::array<Operator, 2> allOperators = {Operator::isValue, Operator::isNot};
    static std::string_view rawValue(Field field);
    static std::string_view rawValue(Operator operation);
    static std::optional<Field> fieldFromRawValue(std::string_view raw);
    static std::optional<Operator> operatorFromRawValue(std::string_view raw);

    // A filter on `value` trimmed of Unicode white space; nothing when that leaves it empty.
    static std::optional<ProjectTaskFilter> make(Field field, Operator operation,
                                                 std::string_view value);

    // The form sent in the `filters` list of `project.tasks.list`:
    // {"field": "status" | "owner" | "tag", "operator": "is" | "is not", "value": value}.
    Json wireValue() const;

    // Whether the task passes this filter.
    bool includes(const ProjectTask& task) const;

    // Whether the task passes every filter (an empty list lets every task through).
    static bool includes(std::span<const ProjectTaskFilter> filters, const ProjectTask& task);

    friend bool operator==(const ProjectTaskFilter&, const ProjectTaskFilter&) = default;
};

} // namespace vaveviv::core
