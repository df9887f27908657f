#pragma once
// Errors as values. A fallible function returns Result<T>: either its value or
// an Error holding the exact text the page receives, plus the errno for logs.

#include <expected>
#include <string>
#include <utility>

namespace velto {

struct Error {
    std::string text; // shown to the page unchanged
    int code = 0;     // errno, where one caused it; 0 otherwise

    Error() = default;
    explicit Error(std::string t, int c = 0) : text(std::move(t)), code(c) {}
    bool operator==(const Error&) const = default;
};

template <class T> class [[nodiscard]] Result : public std::expected<T, Error> {
  public:
    using std::expected<T, Error>::expected;
    Result(Error e) : std::expected<T, Error>(std::unexpect, std::move(e)) {}
};

// Shorthand for a failure: `return fail("no such terminal");`
inline Error fail(std::string text, int code = 0) {
    return Error(std::move(text), code);
}

} // namespace velto

// Propagates the error of an expression that yields a Result, else yields its value.
// Uses a GNU statement expression (g++ and clang both accept it).
#define VELTO_TRY(expr)                                                                            \
    ({                                                                                             \
        auto velto_try_r_ = (expr);                                                                \
        if (!velto_try_r_)                                                                         \
            return ::velto::Error(std::move(velto_try_r_).error());                                \
        std::move(velto_try_r_).value();                                                           \
    })
