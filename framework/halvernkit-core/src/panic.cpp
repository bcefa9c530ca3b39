#include <halvern/panic.hpp>

namespace halvern {

void panic(std::string message, std::source_location location) {
    throw PanicException(std::move(message), location);
}

}  // namespace halvern
