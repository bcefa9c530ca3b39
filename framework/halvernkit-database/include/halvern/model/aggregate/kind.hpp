#pragma once

#include <cstdint>
#include <string_view>

namespace halvern::model::aggregate {

/// The function of a column aggregate loaded onto models.
enum class AggregateKind : std::uint8_t { sum = 0, max = 1, min = 2, avg = 3 };

/// "sum", "max", "min" or "avg".
constexpr std::string_view name(AggregateKind kind) noexcept {
    switch (kind) {
        case AggregateKind::sum: return "sum";
        case AggregateKind::max: return "max";
        case AggregateKind::min: return "min";
        case AggregateKind::avg: return "avg";
    }
    return "sum";
}

}  // namespace halvern::model::aggregate
