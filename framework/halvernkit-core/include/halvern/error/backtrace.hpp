#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvern::error {

/// A frame's place in the source, as the executable's line tables record it.
struct SourceFrame {
    std::string file;
    std::uint32_t line = 0;
};

/// The call stack of the thread at the moment it was captured: return addresses only, symbolised
/// when it is printed. Capturing costs a stack walk, so errors and panics take one only while
/// debug mode is on.
class Backtrace {
public:
    /// The calling thread's stack, without this function and the `skip` frames above it.
    static Backtrace capture(int skip = 0);

    const std::vector<void*>& frames() const noexcept { return frames_; }
    bool empty() const noexcept { return frames_.empty(); }

    /// One line per frame: "  {index}: {symbol} [{address}]", symbols demangled where known.
    std::string to_string() const;

    /// The frames' places in the source, innermost first; where a call was inlined, the inlined
    /// function's place comes before its caller's. Frames that the line tables don't cover (code
    /// built without debug information) are left out. The first call reads the line tables.
    std::vector<SourceFrame> source_frames() const;

private:
    std::vector<void*> frames_;
};

}  // namespace halvern::error
