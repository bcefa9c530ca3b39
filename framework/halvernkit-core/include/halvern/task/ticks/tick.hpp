#pragma once

#include <halvern/container/services/service_id.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>
#include <halvern/task/ticks/host.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::task::ticks {

/// One declared tick: periodic work that runs inside the application process, in a fresh context
/// per run. Declared on the application builder and set up with the chained setters.
class Tick {
public:
    using Body = std::function<Task<Result<>>()>;
    using HostFilter = std::function<bool(const Host&)>;

    /// A tick labelled `default_label` (until it is named) whose runs call `body`.
    Tick(std::string default_label, Body body);

    Tick& named(std::string name) &;
    Tick&& named(std::string name) && { return std::move(named(std::move(name))); }
    Tick& every(std::chrono::nanoseconds interval) &;
    Tick&& every(std::chrono::nanoseconds interval) && { return std::move(every(interval)); }
    /// Spreads each delay evenly over interval ± jitter (whole milliseconds).
    Tick& jitter(std::chrono::nanoseconds jitter) &;
    Tick&& jitter(std::chrono::nanoseconds jitter) && { return std::move(this->jitter(jitter)); }
    /// Runs only while the host passes `filter`; other runs end at once.
    Tick& only_on(HostFilter filter) &;
    Tick&& only_on(HostFilter filter) && { return std::move(only_on(std::move(filter))); }
    Tick& run_at_start(bool on = true) &;
    Tick&& run_at_start(bool on = true) && { return std::move(run_at_start(on)); }
    Tick& run_at_shutdown(bool on = true) &;
    Tick&& run_at_shutdown(bool on = true) && { return std::move(run_at_shutdown(on)); }
    /// Declares a service the tick needs; the build checks that it is registered.
    template <class T>
    Tick& needs() & {
        needs_.push_back(container::services::service_key<T>());
        return *this;
    }
    template <class T>
    Tick&& needs() && {
        return std::move(needs<T>());
    }

    /// The name when the tick has one (the empty name included), else the default label.
    std::string_view label() const noexcept { return name_ ? *name_ : default_label_; }
    const std::optional<std::string>& name() const noexcept { return name_; }
    std::chrono::nanoseconds interval() const noexcept { return interval_; }
    std::chrono::nanoseconds jitter() const noexcept { return jitter_; }
    bool runs_at_start() const noexcept { return run_at_start_; }
    bool runs_at_shutdown() const noexcept { return run_at_shutdown_; }
    const std::vector<container::services::ServiceKey>& needed() const noexcept { return needs_; }
    /// Whether a run on `host` calls the body.
    bool runs_on(const Host& host) const { return !host_filter_ || host_filter_(host); }
    Task<Result<>> call_body() const { return body_(); }

    /// The tick's own declaration problem ("tick `{}`: {}"), if any.
    std::optional<std::string> validate() const;
    /// The delay before the next run: the interval spread by a random jitter.
    std::chrono::nanoseconds next_delay() const;
    /// The same with `random` in place of the operating system's random number.
    std::chrono::nanoseconds next_delay_with(std::uint64_t random) const;

private:
    std::string default_label_;
    Body body_;
    std::vector<container::services::ServiceKey> needs_;
    std::optional<std::string> name_;
    std::chrono::nanoseconds interval_{0};
    std::chrono::nanoseconds jitter_{0};
    HostFilter host_filter_;
    bool run_at_start_ = false;
    bool run_at_shutdown_ = false;
};

/// A duration in its friendly form: its non-zero units, hours to nanoseconds, separated by blanks
/// ("1s 500ms", "1h 30m"); zero reads "0s".
std::string friendly_duration(std::chrono::nanoseconds duration);

}  // namespace halvern::task::ticks
