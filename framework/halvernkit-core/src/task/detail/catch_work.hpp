#pragma once

#include <halvern/error/error.hpp>
#include <halvern/errors/panic.hpp>
#include <halvern/task/task.hpp>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <cxxabi.h>

#include <exception>
#include <utility>

namespace halvern::task::detail {

inline bool is_cancellation(const std::exception_ptr& payload) {
    try {
        std::rethrow_exception(payload);
    } catch (const boost::system::system_error& error) {
        return error.code() == boost::asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

// The catch boundary of work nobody awaits (background work, tick runs, after-commit runs): a
// panic becomes the framework's panic error. Cancellation (an abort, a lost race) is not a panic
// and passes through, as does a forced unwind.
inline Task<Result<>> catch_work(Task<Result<>> work) {
    errors::panic::install_hook();
    std::exception_ptr payload;
    try {
        co_return co_await std::move(work);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        payload = std::current_exception();
    }
    if (is_cancellation(payload)) std::rethrow_exception(payload);
    co_return std::unexpected(errors::panic::payload_error(std::move(payload)));
}

}  // namespace halvern::task::detail
