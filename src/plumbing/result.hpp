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
// enclosing function, otherwise yields the value. Works for std::expected<void, E> too, and
// nests: `DZ_TRY(b(DZ_TRY(a())))`.
//
// It is a GNU statement expression on purpose: standard C++ has no other way for one
// expression to both return from the enclosing function and yield a value, and g++ and
// clang both support it. The operand must be a temporary (or `std::move(x)`): the value is
// moved out, so an lvalue would be emptied behind its owner's back, and is refused. The
// refusal looks at the bound variable, not at the operand, since an operand holding a
// statement expression cannot appear inside decltype; each use gets a variable of its own so
// that a nested use does not shadow the outer one.
#define DZ_TRY(expr) DZ_TRY_BOUND_(expr, DZ_TRY_NAME_(dz_try_result_, __COUNTER__))
#define DZ_TRY_NAME_(prefix, counter) DZ_TRY_PASTE_(prefix, counter)
#define DZ_TRY_PASTE_(prefix, counter) prefix##counter
#define DZ_TRY_BOUND_(expr, result)                                                                \
    ({                                                                                             \
        auto&& result = (expr);                                                                    \
        static_assert(!std::is_lvalue_reference_v<decltype(result)>,                               \
                      "DZ_TRY moves its operand: pass a temporary or std::move(variable)");        \
        if (!result) [[unlikely]]                                                                  \
            return std::unexpected(std::move(result).error());                                     \
        std::move(result).value();                                                                 \
    })

namespace detail {
[[noreturn]] void must_failed(const char* file, int line, const char* why, const Error& error);

template <class T>
T must(Result<T>&& result, const char* file, int line, const char* why) {
    if (!result) [[unlikely]]
        must_failed(file, line, why, result.error());
    if constexpr (!std::is_void_v<T>) return std::move(result).value();
}
template <class T>
T must(Result<T>& result, const char* file, int line, const char* why) = delete;
} // namespace detail

// States that an operation cannot fail here and yields its value. Should it fail all the same,
// the program is wrong: it writes "FILE:LINE: fatal: WHY: ERROR" to standard error and aborts.
// Like DZ_TRY it takes a temporary or `std::move(x)`.
#define DZ_MUST(expr, why) ::dz::detail::must((expr), __FILE__, __LINE__, why)

} // namespace dz
