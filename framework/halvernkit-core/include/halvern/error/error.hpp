#pragma once

#include <halvern/error/backtrace.hpp>
#include <halvern/error/dyn_error.hpp>
#include <halvern/type_name.hpp>

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace halvern::error {

/// An error's public message, shown to users where the error reaches a response.
struct Message {
    std::string text;
};
/// The cause of an error made for an HTTP status; the status itself lives in the `Error`.
struct HttpError {
    std::string message;
};
/// An operating-system I/O failure (file, socket) as an error cause.
struct IoError {
    std::error_code code;
};

void format_debug(std::string& out, const Message& message);
void format_debug(std::string& out, const HttpError& error);
void format_debug(std::string& out, const IoError& error);

/// Extra response headers that an error page merges into its response, in order.
using Headers = std::vector<std::pair<std::string, std::string>>;

/// A decided HTTP status and the error value that decided it (nullptr when the error's own status
/// or the default did). The pointer borrows from the error that was asked.
struct StatusDecision {
    std::uint16_t status = 500;
    const DynError* decided_by = nullptr;
};

/// Any value with a display text can be a cause. It may also have `source()` returning the next
/// error of its chain as `const DynError*` or `const Error*` (nullptr for none), and an ADL
/// `format_debug(std::string&, const T&)` for its debug text.
class Error;
template <class T>
concept Cause = fmt::is_formattable<T>::value && std::is_move_constructible_v<T> && !std::same_as<T, Error>;

namespace detail {
struct Record;
template <class C>
class CauseBox;
}  // namespace detail

/// The framework error: a cause, context messages around it, an optional HTTP status, the source
/// location where it was made, optional response headers and, in debug mode, a backtrace. One
/// pointer wide; copies share one immutable record, and every modifier copies a shared record
/// before changing it, so a change never shows through another copy. Thread-safe to share.
class Error {
public:
    /// An error with `cause` as its cause (`make`, since `new` is a keyword).
    template <Cause C>
    static Error make(C cause, std::source_location location = std::source_location::current());
    /// The same, with its own HTTP status.
    template <Cause C>
    static Error make_with_status(std::uint16_t status, C cause,
                                  std::source_location location = std::source_location::current());
    /// An error whose cause is a `Message`, with status 500.
    static Error msg(std::string text, std::source_location location = std::source_location::current());
    /// An internal error from a fixed message: the same as `msg`.
    static Error internal(std::string text, std::source_location location = std::source_location::current());
    /// An `HttpError` with the message, or the status title without one. The status must lie in
    /// 100..999; any other number is a programming error and panics.
    static Error with_status(int status, std::optional<std::string> message = {},
                             std::source_location location = std::source_location::current());
    /// `with_status` without a message: its text is the status title.
    static Error from_status(int status, std::source_location location = std::source_location::current());
    /// An `IoError` cause, without a status of its own.
    static Error from_io_error(std::error_code code, std::source_location location = std::source_location::current());
    /// A boxed framework error (`Boxed`) comes back unchanged; any other box becomes the cause,
    /// with `type` (static storage) as its type text and no location or backtrace.
    static Error from_boxed(std::shared_ptr<const DynError> boxed, std::string_view type);
    /// The general constructor the templates end in; `type` must be in static storage.
    static Error from_cause(std::shared_ptr<const DynError> cause, std::string_view type,
                            std::optional<std::uint16_t> status, std::source_location location);

    Error(const Error& other) noexcept;
    Error(Error&& other) noexcept;
    Error& operator=(const Error& other) noexcept;
    Error& operator=(Error&& other) noexcept;
    ~Error();

    /// The status used for this error: its own, else the first of the status registry's mappers
    /// that recognises it or one of its sources, else 500.
    std::uint16_t status() const;
    /// The status the error was made with, if any.
    std::optional<std::uint16_t> own_status() const noexcept;
    /// The first decision of the status registry, in registry order; never fails.
    static std::optional<StatusDecision> source_status(const Error& error);

    std::string_view type() const noexcept;
    const std::vector<Message>& context_messages() const noexcept;
    const DynError& cause() const noexcept;
    const std::shared_ptr<const DynError>& cause_ptr() const noexcept;
    const std::optional<std::source_location>& location() const noexcept;
    const std::optional<Headers>& headers() const noexcept;
    const std::shared_ptr<const Backtrace>& backtrace() const noexcept;
    bool sources_in_message() const noexcept;

    /// Puts `text` in front of the display text, as the outermost context message.
    Error& context(std::string text) &;
    Error&& context(std::string text) && { return std::move(context(std::move(text))); }
    Error& with_location(std::source_location location) &;
    Error&& with_location(std::source_location location) && { return std::move(with_location(location)); }
    /// Replaces the location and drops the backtrace.
    Error& at(std::source_location location) &;
    Error&& at(std::source_location location) && { return std::move(at(location)); }
    /// Drops the location and the backtrace.
    Error& without_location() &;
    Error&& without_location() && { return std::move(without_location()); }
    Error& with_backtrace(std::shared_ptr<const Backtrace> backtrace) &;
    Error&& with_backtrace(std::shared_ptr<const Backtrace> backtrace) && {
        return std::move(with_backtrace(std::move(backtrace)));
    }
    /// The cause's own text already quotes its sources: the alternate form prints the plain one.
    Error& mark_sources_in_message() &;
    Error&& mark_sources_in_message() && { return std::move(mark_sources_in_message()); }
    /// Adds a response header for the error page.
    Error& with_header(std::string name, std::string value) &;
    Error&& with_header(std::string name, std::string value) && {
        return std::move(with_header(std::move(name), std::move(value)));
    }

    /// The cause when it is an `E`, else the cause's source when that is an `E`, else nullptr.
    template <class E>
    const E* find_cause() const noexcept {
        if (const E* found = cause().template as<E>()) return found;
        const DynError* source = cause().source();
        return source != nullptr ? source->template as<E>() : nullptr;
    }
    /// Whether the cause is an `E`.
    template <class E>
    bool is() const noexcept {
        return cause().template as<E>() != nullptr;
    }

    /// Plain display: each context message and ": ", then the cause's text.
    std::string to_string() const;
    /// Alternate display: the context messages, then the cause's chain text (sources an outer
    /// text already quotes are not repeated); the plain form when `sources_in_message` is set.
    std::string to_chain_string() const;
    /// `Error { status: .., type: "..", context: [..], error: .., location: .. }`.
    std::string to_debug_string() const;
    /// This error as a `DynError` (a `Boxed`), for use as another error's cause or source.
    std::shared_ptr<const DynError> boxed() const;

private:
    explicit Error(detail::Record* record) noexcept : record_(record) {}
    detail::Record& own();

    detail::Record* record_;
};

/// Presents a framework error where a `DynError` is needed: its display text is the error's, its
/// source is the source of the error's cause, and `as<T>()` looks into the error's cause.
class Boxed final : public DynError {
public:
    explicit Boxed(Error error) noexcept : error_(std::move(error)) {}
    const Error& error() const noexcept { return error_; }

    void display(std::string& out) const override { out += error_.to_string(); }
    void debug(std::string& out) const override;
    std::string_view type_name() const noexcept override { return error_.type(); }
    const DynError* source() const noexcept override { return error_.cause().source(); }
    const void* find_type(const std::type_info& type) const noexcept override;

private:
    Error error_;
};

}  // namespace halvern::error

#include <halvern/error/detail/cause_box.hpp>

namespace halvern {
/// What every fallible operation returns.
template <class T = void>
using Result = std::expected<T, error::Error>;
}  // namespace halvern

namespace halvern::error {

/// A typed value as a `DynError`, for use as a source of another error or with `from_boxed`.
template <Cause C>
std::shared_ptr<const DynError> make_dyn(C value) {
    return std::make_shared<const detail::CauseBox<C>>(std::move(value));
}

template <Cause C>
Error Error::make(C cause, std::source_location location) {
    return from_cause(std::make_shared<const detail::CauseBox<C>>(std::move(cause)), halvern::type_name<C>(),
                      std::nullopt, location);
}

template <Cause C>
Error Error::make_with_status(std::uint16_t status, C cause, std::source_location location) {
    return from_cause(std::make_shared<const detail::CauseBox<C>>(std::move(cause)), halvern::type_name<C>(),
                      status, location);
}

}  // namespace halvern::error

/// "{}" the plain display, "{:#}" the alternate (chain) display, "{:?}" the debug form.
template <>
struct fmt::formatter<halvern::error::Error> {
    char form = 0;
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && (*it == '#' || *it == '?')) form = *it++;
        if (it != ctx.end() && *it != '}') throw fmt::format_error("invalid format for an error");
        return it;
    }
    template <class FormatContext>
    auto format(const halvern::error::Error& error, FormatContext& ctx) const {
        std::string text = form == '#'   ? error.to_chain_string()
                           : form == '?' ? error.to_debug_string()
                                         : error.to_string();
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};

template <>
struct fmt::formatter<halvern::error::Message> : fmt::formatter<std::string_view> {
    auto format(const halvern::error::Message& m, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(m.text, ctx);
    }
};
template <>
struct fmt::formatter<halvern::error::HttpError> : fmt::formatter<std::string_view> {
    auto format(const halvern::error::HttpError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message, ctx);
    }
};
template <>
struct fmt::formatter<halvern::error::IoError> : fmt::formatter<std::string_view> {
    auto format(const halvern::error::IoError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.code.message(), ctx);
    }
};
