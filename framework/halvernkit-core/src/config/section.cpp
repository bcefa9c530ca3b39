/*
 * Parses a whole count of some unit and turns it into seconds, refusing text that isn't a whole
 * number and products that would overflow 64 bits.
 */
#include <halvern/config/section.hpp>

#include <fmt/format.h>

#include <limits>

namespace halvern::config::section {

std::expected<env::Seconds, std::string> parse_duration(std::string_view text, std::string_view unit,
                                                        std::uint64_t seconds_per_unit) {
    auto count = env::parse_u64(text);
    if (!count) return std::unexpected(fmt::format("it isn't a whole number of {}", unit));
    // Dividing the maximum first avoids an overflowing multiply; for example 5 at 60 seconds per
    // unit gives 300 seconds. A factor of zero skips the check and always gives zero seconds.
    if (seconds_per_unit != 0 && *count > std::numeric_limits<std::uint64_t>::max() / seconds_per_unit)
        return std::unexpected(fmt::format("it's too many {}", unit));
    return env::Seconds(*count * seconds_per_unit);
}

}  // namespace halvern::config::section
