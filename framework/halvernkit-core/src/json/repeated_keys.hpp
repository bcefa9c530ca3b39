#pragma once

#include <halvern/json/value.hpp>

#include <optional>
#include <string>
#include <vector>

namespace halvern::json {

/// Applies the rule for repeated keys to members in their order: a key that comes again gives its
/// value to the first member with that key, and the later member is dropped. Hands back the first
/// key found repeated, or none when every key was distinct (then nothing moved). With `all`, every
/// key found again is appended to it, once for each time it comes again.
std::optional<std::string> merge_repeated_keys(std::vector<Member>& members, std::vector<std::string>* all = nullptr);

}  // namespace halvern::json
