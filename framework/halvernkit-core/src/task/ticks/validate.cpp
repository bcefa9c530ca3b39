/*
 * Checks a tick list in order and returns the first tick's own problem or the first repeated name;
 * unnamed ticks are never compared.
 */
#include <halvern/task/ticks/ticks.hpp>

#include <fmt/format.h>

namespace halvern::task::ticks {

std::optional<std::string> Ticks::validate(const std::vector<Tick>& ticks) {
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        if (auto problem = ticks[i].validate()) return problem;
        const auto& name = ticks[i].name();
        if (!name) continue;
        // Only earlier ticks are scanned, so a duplicate is reported at its second occurrence.
        for (std::size_t j = 0; j < i; ++j) {
            if (ticks[j].name() == name) {
                return fmt::format("two ticks are named `{}`: give each a name of its own", *name);
            }
        }
    }
    return std::nullopt;
}

}  // namespace halvern::task::ticks
