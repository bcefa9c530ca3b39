#pragma once

#include <utility>

namespace halvern::errors::report {

/// While alive, this thread writes its events as marked report events are written (the log
/// channels that skip reports skip them); the earlier state comes back after. Not movable.
class MarkerGuard {
public:
    MarkerGuard() noexcept;
    ~MarkerGuard();
    MarkerGuard(const MarkerGuard&) = delete;
    MarkerGuard& operator=(const MarkerGuard&) = delete;

private:
    bool previous_;
};

/// Runs `write` (which emits events and must not suspend) with the report marker set.
template <class Write>
void write_marked(Write&& write) {
    MarkerGuard guard;
    std::forward<Write>(write)();
}

}  // namespace halvern::errors::report
