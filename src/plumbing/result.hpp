#pragma once
// Results of operations: a value or an error, never an exception across a layer.

#include <expected>
#include <string>
#include <type_traits>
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
    // The text where the code must show to the reader: "CODE: message", or the message
    // alone when there is no code. Callers branch on `code`, never on this text.
    std::string rendered() const { return code.empty() ? message : code + ": " + message; }
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

// Evaluates an expression that yields std::expected; on error returns that error from the
// enclosing function, otherwise yields the value. Works for std::expected<void, E> too.
//
// It is a GNU statement expression on purpose: standard C++ has no other way for one
// expression to both return from the enclosing function and yield a value, and g++ and
// clang both support it. The operand must be a temporary (or `std::move(x)`): the value is
// moved out, so an lvalue would be emptied behind its owner's back, and is refused.
#define DZ_TRY(expr)                                                                               \
    ({                                                                                             \
        static_assert(!std::is_lvalue_reference_v<decltype((expr))>,                               \
                      "DZ_TRY moves its operand: pass a temporary or std::move(variable)");        \
        auto&& dz_try_result_ = (expr);                                                            \
        if (!dz_try_result_) [[unlikely]]                                                          \
            return std::unexpected(std::move(dz_try_result_).error());                             \
        std::move(dz_try_result_).value();                                                         \
    })

} // namespace dz
