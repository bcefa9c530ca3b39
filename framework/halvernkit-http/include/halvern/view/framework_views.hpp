#pragma once

#include <halvern/view/config.hpp>

namespace halvern::view {

/// The framework's own views (the mail frame, its components, the generic message and the
/// authentication mails), compiled in, with the directory they were built from.
[[nodiscard]] const config::EmbeddedDir& framework_views();

}  // namespace halvern::view
