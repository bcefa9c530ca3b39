#pragma once

#include <halvern/head/head.hpp>

#include <cstdint>
#include <memory>
#include <mutex>

namespace halvern::head {

/// The head state of one request.
struct HeadState {
    /// Everything handlers and templates merged during the request.
    Head head;
    /// The matched route's head, installed by the router.
    std::shared_ptr<const Head> route;
    /// The status of the error page being rendered; 0 when it isn't one.
    std::uint16_t status = 0;
};

/// The request-scope cell that holds the head state.
struct SharedHeadState {
    std::mutex mutex;
    HeadState state;
};

/// A copy of the current request's head state, or the default state outside a request.
[[nodiscard]] HeadState current_state();

}  // namespace halvern::head
