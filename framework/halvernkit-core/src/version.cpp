#include <halvern/version.hpp>

namespace halvern {

// HALVERN_VERSION is defined for this file alone, so that a version change recompiles one unit.
std::string_view version() noexcept { return HALVERN_VERSION; }

}  // namespace halvern
