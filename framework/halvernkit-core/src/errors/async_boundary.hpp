#pragma once

namespace halvern::errors::panic::detail {

/// Whether the running task is inside an asynchronous boundary (catch_panic.cpp).
bool in_async_boundary() noexcept;

}  // namespace halvern::errors::panic::detail
