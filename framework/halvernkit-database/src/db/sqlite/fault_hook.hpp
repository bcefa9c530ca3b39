#pragma once

#include <halvern/db/sqlite/driver_error.hpp>

#include <optional>
#include <string_view>

namespace halvern::db::sqlite::detail {

/// The installed test fault for a statement about to run, if any. Cheap when none is installed.
std::optional<DriverError> injected_fault(std::string_view sql);

}  // namespace halvern::db::sqlite::detail
