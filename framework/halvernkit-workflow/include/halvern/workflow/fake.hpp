#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace halvern::workflow::fake {

/// A run `start` recorded instead of storing it.
struct StartedRun {
    std::string workflow;
    std::string input;  ///< JSON text
};

/// The application's workflow fakes, shared by its tasks: once `fake` is called, `start` records
/// runs here instead of creating them. Empty and not faking until a test asks.
class WorkflowFakes {
public:
    void fake() {
        std::lock_guard lock(mutex_);
        faking_ = true;
    }
    [[nodiscard]] bool is_faking() const {
        std::lock_guard lock(mutex_);
        return faking_;
    }
    void record(StartedRun run) {
        std::lock_guard lock(mutex_);
        started_.push_back(std::move(run));
    }
    [[nodiscard]] std::vector<StartedRun> started() const {
        std::lock_guard lock(mutex_);
        return started_;
    }

private:
    mutable std::mutex mutex_;
    bool faking_ = false;
    std::vector<StartedRun> started_;
};

}  // namespace halvern::workflow::fake
