#pragma once
#include <cstddef>
#include <string>

namespace dz::plumbing::json {

// A reading failure: the reader's message and where in the input reading stopped.
// `what()` is the full text, e.g. "missing field `isExact` at line 1 column 62".
struct JsonError {
    std::string message;
    std::size_t line = 1;
    std::size_t column = 0;

    std::string what() const;
    bool operator==(const JsonError&) const = default;
};

} // namespace dz::plumbing::json
