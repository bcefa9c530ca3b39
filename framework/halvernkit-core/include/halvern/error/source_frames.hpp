#pragma once

#include <halvern/error/backtrace.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace halvern::error {

/// A frame's place in the source, as the executable's line tables record it.
struct SourceFrame {
    std::string file;
    std::uint32_t line = 0;
};

/// The places in the source of `trace`'s frames, innermost first; where a call was inlined, the
/// inlined function's place comes before its caller's. Frames that the line tables don't cover
/// (code built without debug information) are left out. The first call reads the line tables.
[[nodiscard]] std::vector<SourceFrame> source_frames(const Backtrace& trace);

}  // namespace halvern::error
