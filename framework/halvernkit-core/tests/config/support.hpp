#pragma once

#include <halvern/config/env.hpp>

#include <map>
#include <string>
#include <vector>

namespace halvern::config::test {

/// An environment of exactly these variables.
inline env::Reading env_of(std::map<std::string, std::string> values) { return env::Reading(std::move(values)); }

/// `reading` as an lvalue, for reading a temporary environment within one expression.
inline env::Reading& fresh(env::Reading&& reading) { return reading; }

/// The recorded messages, in order.
inline std::vector<std::string> messages(const env::Reading& env) {
    std::vector<std::string> out;
    for (const auto& problem : env.problems()) out.push_back(problem.message);
    return out;
}

}  // namespace halvern::config::test
