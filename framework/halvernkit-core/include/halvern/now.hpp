#pragma once

#include <halvern/time/dates.hpp>

#include <source_location>

namespace halvern {

/// The application clock's time in UTC. Outside the application a panic naming "halvern::now()"
/// at the caller's location.
time::dates::ZonedTime now(std::source_location location = std::source_location::current());

}  // namespace halvern
