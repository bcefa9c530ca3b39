#pragma once

#include <halvern/error/error.hpp>

namespace halvern::context::detail {

/// Hands an error to the current context's report, for `errors::report::report`, which so needs
/// no context header of its own. Returns false, leaving the error untouched, when there is no
/// current context.
bool report_in_context(error::Error& error) noexcept;

}  // namespace halvern::context::detail
