#pragma once

#include <string>
#include <vector>

namespace halvern::error {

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

private:
    std::vector<void*> frames_;
};

}  // namespace halvern::error
