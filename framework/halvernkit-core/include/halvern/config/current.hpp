#pragma once

#include <memory>
#include <source_location>

namespace halvern::config {

struct Config;

/// The application's configuration, from the current context (`halvern::config()` in the
/// framework's texts). Outside the application it panics naming "halvern::config()" at the
/// caller's location.
std::shared_ptr<const Config> current(std::source_location location = std::source_location::current());

}  // namespace halvern::config
