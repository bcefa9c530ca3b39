#pragma once

#include <halvern/error/error.hpp>
#include <halvern/foundation/provider/service_provider.hpp>
#include <halvern/task/shared_outcome.hpp>
#include <halvern/task/task.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace halvern::context {
class AppState;
}
namespace halvern::container::services {
class Services;
}

namespace halvern::foundation::boot {

/// A boot callback of the application, run after every provider has booted.
using BootCallback = std::function<task::Task<Result<>>(std::shared_ptr<container::services::Services>)>;

/// The application's one-time boot: the providers' boot hooks in order, then the application's
/// boot callbacks, then the default cache store's check. The run starts when it is first awaited;
/// every caller, concurrent or later, gets the same outcome, and a finished boot never runs again.
/// Kept among the application state's built-ins; it refers to that state without owning it.
class Boot {
public:
    Boot(provider::Entries providers, std::vector<BootCallback> callbacks);

    /// Gives the boot the state it runs in; done once, right after the state is made.
    void attach(std::weak_ptr<context::AppState> state);

    /// Starts the boot unless it runs or ran, then waits for its outcome.
    [[nodiscard]] task::Task<Result<>> ensure() const;
    /// Whether an `ensure` has already seen the boot succeed: `ensure` would succeed at once.
    [[nodiscard]] bool succeeded() const noexcept { return shared_->succeeded.load(std::memory_order_acquire); }

    /// The boot's run: what `ensure` shares.
    [[nodiscard]] static task::Task<Result<>> run(std::weak_ptr<context::AppState> state, provider::Entries providers,
                                                  std::vector<BootCallback> callbacks);

private:
    struct Shared {
        std::mutex mutex;
        std::weak_ptr<context::AppState> state;
        provider::Entries providers;
        std::vector<BootCallback> callbacks;
        task::SharedOutcome<Result<>> outcome;
        std::atomic<bool> succeeded{false};
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace halvern::foundation::boot
