/*
 * Turns panics into `Error`s. An installed hook records the panic's location and message on the
 * current thread, plus a backtrace when debug is enabled. `Panic::into_error` later takes that
 * record and keeps it only when its message matches the caught payload's. Inside a `CatchingScope`
 * or an asynchronous boundary the previous hook is skipped; otherwise it still runs. Debug and fmt
 * formatting for `Panic` and `PanicLocation` follow.
 */
#include <halvern/errors/panic.hpp>

#include <halvern/context/debug.hpp>
#include <halvern/errors/location.hpp>
#include <halvern/panic.hpp>

#include <fmt/format.h>

#include "errors/async_boundary.hpp"

#include <iterator>
#include <mutex>

namespace halvern::errors::panic {
namespace {

// Holds only the latest panic on this thread: each hook call overwrites it, and `take_captured`
// empties it.
thread_local std::optional<CapturedPanic> t_captured;
thread_local bool t_catching = false;

// Frames of the hook itself are left out of the raise site's backtrace.
constexpr int kHookFrames = 3;

// Always records the panic, and passes it on to the previous hook only when no catch is in
// progress.
void hook(const PanicInfo& info, const PanicHook& previous) {
    CapturedPanic record{
        PanicLocation{info.location.file_name(), info.location.line(), info.location.column()},
        std::string(info.message), std::nullopt};
    // The first `kHookFrames` frames are skipped so that the backtrace starts at the raise site.
    if (context::debug_enabled()) record.backtrace = error::Backtrace::capture(kHookFrames);
    t_captured = std::move(record);
    if (is_catching()) return;
    if (previous) previous(info);
}

}  // namespace

void install_hook() {
    static std::once_flag once;
    // `call_once` installs the hook once per process. The previous hook lives in a shared pointer
    // because `set_panic_hook` returns it only after the lambda that must call it has been built.
    std::call_once(once, [] {
        auto previous = std::make_shared<PanicHook>();
        *previous = set_panic_hook([previous](const PanicInfo& info) { hook(info, *previous); });
    });
}

// Leaves the slot empty, so each record is handed out at most once.
std::optional<CapturedPanic> take_captured() noexcept { return std::exchange(t_captured, std::nullopt); }

bool is_catching() noexcept { return t_catching || detail::in_async_boundary(); }

// Saves the old flag and restores it on destruction, so nested scopes leave the outer one still
// catching.
detail::CatchingScope::CatchingScope() noexcept : previous_(std::exchange(t_catching, true)) {}
detail::CatchingScope::~CatchingScope() { t_catching = previous_; }

// A null payload gives nothing. The catch clauses are tried in order, so a `PanicException` yields
// its own `message()`.
std::optional<std::string> payload_message(const std::exception_ptr& payload) noexcept {
    if (!payload) return std::nullopt;
    try {
        std::rethrow_exception(payload);
    } catch (const PanicException& e) {
        return e.message();
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (const char* text) {
        // A thrown null `const char*` gives nothing rather than an empty string.
        return text != nullptr ? std::optional<std::string>(text) : std::nullopt;
    } catch (const std::string& text) {
        return text;
    } catch (...) {
        return std::nullopt;
    }
}

error::Error Panic::into_error(const std::exception_ptr& payload) {
    std::optional<std::string> message = payload_message(payload);
    std::optional<CapturedPanic> record = take_captured();
    // A record left by another panic (a different text) would lend this one a wrong location.
    if (record && record->message != message) record.reset();
    // When the payload has no readable message, the fallback text is "it panicked".
    Panic value{message.value_or("it panicked"), std::nullopt};
    std::optional<error::Backtrace> backtrace;
    if (record) {
        value.location = std::move(record->location);
        backtrace = std::move(record->backtrace);
    }
    error::Error error = error::Error::make_with_status(500, std::move(value));
    // The `Error` carries no location of its own; the panic site, when known, sits in the `Panic`
    // value.
    error.without_location();
    if (backtrace) error.with_backtrace(std::make_shared<const error::Backtrace>(std::move(*backtrace)));
    return error;
}

error::Error payload_error(std::exception_ptr payload) {
    error::Error error = Panic::into_error(payload);
    // Drops this function's copy of the payload before returning.
    payload = nullptr;
    return error;
}

void format_debug(std::string& out, const PanicLocation& location) {
    out += "PanicLocation { file: ";
    error::append_debug_quoted(out, location.file);
    fmt::format_to(std::back_inserter(out), ", line: {}, column: {} }}", location.line, location.column);
}

void format_debug(std::string& out, const Panic& panic) {
    out += "Panic { message: ";
    error::append_debug_quoted(out, panic.message);
    out += ", location: ";
    if (panic.location) {
        out += "Some(";
        format_debug(out, *panic.location);
        out += ')';
    } else {
        out += "None";
    }
    out += " }";
}

}  // namespace halvern::errors::panic

fmt::format_context::iterator fmt::formatter<halvern::errors::panic::PanicLocation>::format(
    const halvern::errors::panic::PanicLocation& location, fmt::format_context& ctx) const {
    // Prints the path shortened by `short_path`, then the line and column, such as
    // `errors/x.cpp:12:5`.
    return fmt::format_to(ctx.out(), "{}:{}:{}", halvern::errors::short_path(location.file), location.line,
                          location.column);
}

fmt::format_context::iterator fmt::formatter<halvern::errors::panic::Panic>::format(
    const halvern::errors::panic::Panic& panic, fmt::format_context& ctx) const {
    // Gives "panic at errors/x.cpp:10:3: boom" when the location is known, and "panic: boom"
    // otherwise.
    if (panic.location) return fmt::format_to(ctx.out(), "panic at {}: {}", *panic.location, panic.message);
    return fmt::format_to(ctx.out(), "panic: {}", panic.message);
}
