#pragma once
// The run-details page of one recorded run: the engine's "history.read" reply written as the
// text the inspector shows, whether recorded output can be opened, and the links to related
// evidence. A plain value; it performs no I/O and computes no checksum of its own.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VavevivCodeCore/foundation/DateTimeFormat.hpp"
#include "VavevivCodeCore/foundation/Json.hpp"

namespace vaveviv::core {

struct RunDetails {
    static constexpr std::size_t kMaxRelated = 4;

    struct Related {
        static constexpr std::size_t kMaxIdBytes = 128;
        static constexpr std::size_t kMaxLabelCharacters = 80;
        enum class Kind { activity, run, checkpoint };

        Kind kind = Kind::run;
        std::string id;
        std::string label;

        // A link from one element of the reply's `related` list, or nothing for any other shape.
        static std::optional<Related> make(const Json& value);
        static std::optional<Kind> kindNamed(std::string_view name);

        friend bool operator==(const Related&, const Related&) = default;
    };

    std::string text;
    bool outputAvailable = false;
    std::vector<Related> related;

    // Always a page, whatever the reply holds. `created` writes the run's creation time as an
    // abbreviated date with a short time (DateTimeStyle::medium and DateTimeStyle::shortStyle).
    static RunDetails make(const Json& reply, const DateTimeFormatter& created);
};

} // namespace vaveviv::core
