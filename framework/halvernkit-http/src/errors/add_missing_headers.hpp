#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/response.hpp>

namespace halvern::errors {

/// Appends every header of `from` whose name `to` doesn't carry yet, with all its values.
void add_missing_headers(const error::Headers& from, http::response::Response& to);

}  // namespace halvern::errors
