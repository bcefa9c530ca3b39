/*
 * Marks task locals with one shared catch mark, so code running under those locals counts as
 * inside an asynchronous boundary. It also classifies an exception as a cancellation when it is a
 * Boost system error whose code is `operation_aborted`.
 */
#include <halvern/errors/catch_panic.hpp>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "errors/async_boundary.hpp"

namespace halvern::errors::panic::detail {

const task::TaskLocal<const CatchMark> kCatchMark;

namespace {
const std::shared_ptr<const CatchMark>& the_mark() {
    // A single mark is shared by all marked locals, because only its presence is checked.
    static const auto mark = std::make_shared<const CatchMark>();
    return mark;
}
}  // namespace

task::LocalsPtr marked_locals() { return kCatchMark.with(the_mark()); }

void mark(task::Locals& locals) { kCatchMark.set(locals, the_mark()); }

bool is_cancellation(const std::exception_ptr& payload) noexcept {
    try {
        std::rethrow_exception(payload);
    } catch (const boost::system::system_error& error) {
        return error.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        // Any other exception type, or a system error with another code, is not a cancellation.
        return false;
    }
}

bool in_async_boundary() noexcept { return kCatchMark.try_get() != nullptr; }

}  // namespace halvern::errors::panic::detail
