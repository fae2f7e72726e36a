#pragma once
// Results of operations: a value or an error, never an exception across a layer.

#include <expected>
#include <string>
#include <utility>

namespace dz {

// An error that may leave the engine: an upper-snake-case code (empty where the caller
// only needs the text) and a full-sentence message.
struct Error {
    std::string code;
    std::string message;

    static Error text(std::string message) { return Error{{}, std::move(message)}; }
    static Error coded(std::string code, std::string message) {
        return Error{std::move(code), std::move(message)};
    }
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Evaluates an expression that yields std::expected; on error returns that error from the
// enclosing function, otherwise yields the value. Works for std::expected<void, E> too.
#define DZ_TRY(expr)                                                   \
    ({                                                                 \
        auto&& dz_try_result_ = (expr);                                \
        if (!dz_try_result_) [[unlikely]]                              \
            return std::unexpected(std::move(dz_try_result_).error()); \
        std::move(dz_try_result_).value();                             \
    })

} // namespace dz
