#pragma once

#include <halvern/trace/level.hpp>

#include <cstdint>
#include <string_view>

namespace halvern::trace {

/// What a span or event is, fixed where it is created. `name` and `target` must outlive every
/// span and event made with them: they are string literals in practice.
struct Metadata {
    enum class Kind : std::uint8_t { span, event };

    Kind kind = Kind::event;
    Level level = Level::info;
    std::string_view name;    // span name; events are named after their location
    std::string_view target;  // module-like path, e.g. "halvern::request"
    std::string_view file;
    std::uint32_t line = 0;

    bool is_span() const noexcept { return kind == Kind::span; }
};

}  // namespace halvern::trace
