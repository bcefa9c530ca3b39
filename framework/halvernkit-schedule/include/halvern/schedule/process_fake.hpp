#pragma once

#include <halvern/clock/clock.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halvern::schedule::fake {

/// A child the scheduler would have started.
struct StartedProcess {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    /// The application clock when it was started.
    clock::Instant at;
};

/// The scheduler's process fake, a built-in of the application: empty (children start) until a
/// test fills it; then process tasks and `schedule:work`'s children are recorded, not started,
/// and end at once with the exit code its answer gives (0 without one). Any thread.
class ProcessFake {
public:
    void fake(std::function<int(const StartedProcess&)> answer = {});
    [[nodiscard]] bool is_faking() const;
    /// Records `process` while faking and gives its exit code; none when not faking.
    [[nodiscard]] std::optional<int> record(StartedProcess process);
    [[nodiscard]] std::vector<StartedProcess> started() const;

private:
    mutable std::mutex mutex_;
    bool faking_ = false;
    std::function<int(const StartedProcess&)> answer_;
    std::vector<StartedProcess> started_;
};

/// The current application's fake when it is filled, else nullptr.
[[nodiscard]] ProcessFake* active();

}  // namespace halvern::schedule::fake
