#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

namespace halvern::error {

/// An error value of any type behind one interface: its display text, its debug text, its type
/// name and the next error of its chain. Causes of `Error` are held this way, and so are foreign
/// errors that travel as boxed values. Implementations are immutable once made and thread-safe.
class DynError {
public:
    virtual ~DynError() = default;

    /// Appends the display text.
    virtual void display(std::string& out) const = 0;
    /// Appends the debug text (`Name("text")`, `Name { field: value }`).
    virtual void debug(std::string& out) const = 0;
    /// The fully qualified name of the value's type, in static storage.
    virtual std::string_view type_name() const noexcept = 0;
    /// The next error of the chain, or nullptr. Valid as long as this value lives.
    virtual const DynError* source() const noexcept = 0;

    /// The value as a `T`, or nullptr. A boxed framework error answers for its own cause, and
    /// `as<Error>()` takes the framework error back out of it.
    template <class T>
    const T* as() const noexcept {
        return static_cast<const T*>(find_type(typeid(T)));
    }
    template <class T>
    bool is() const noexcept {
        return as<T>() != nullptr;
    }

    std::string to_string() const {
        std::string out;
        display(out);
        return out;
    }

    /// The address of a value of exactly the given type held by this error, or nullptr; the
    /// hook behind `as<T>()`.
    virtual const void* find_type(const std::type_info& type) const noexcept = 0;
};

/// Appends `text` in the quoted debug form: double quotes around it, with quotes, backslashes and
/// control characters escaped (`\"`, `\\`, `\n`, `\u{1b}`).
void append_debug_quoted(std::string& out, std::string_view text);

}  // namespace halvern::error

template <>
struct fmt::formatter<halvern::error::DynError> {
    constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
    template <class FormatContext>
    auto format(const halvern::error::DynError& error, FormatContext& ctx) const {
        std::string text;
        error.display(text);
        return fmt::format_to(ctx.out(), "{}", text);
    }
};
