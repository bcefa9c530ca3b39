#pragma once

#include <halvern/error/error.hpp>

#include <string>
#include <utility>

namespace halvern::db::schema::sqlite {

/// A table the rebuild can't read or write back.
inline error::Error rebuild_error(std::string message) { return error::Error::msg(std::move(message)); }

}  // namespace halvern::db::schema::sqlite
