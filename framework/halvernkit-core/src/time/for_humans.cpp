/*
 * Describes a zoned time relative to now in the same zone, in long words ("2 hours ago") or
 * compact form ("2h ago").
 */
#include <halvern/clock/now.hpp>
#include <halvern/time/dates.hpp>

namespace halvern::time::dates {

std::string for_humans(const ZonedTime& value) { return diff_for_humans(value, clock::now_in_zone_of(value), false); }

std::string compact_for_humans(const ZonedTime& value) {
    return diff_for_humans(value, clock::now_in_zone_of(value), true);
}

}  // namespace halvern::time::dates
