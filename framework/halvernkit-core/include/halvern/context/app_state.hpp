#pragma once

#include <halvern/crypt/encrypter.hpp>
#include <halvern/error/error.hpp>
#include <halvern/foundation/shutdown.hpp>
#include <halvern/panic.hpp>
#include <halvern/task/ticks/host.hpp>
#include <halvern/type_name.hpp>

#include <fmt/format.h>

#include <expected>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace halvern::clock {
class Clock;
}
namespace halvern::config {
struct Config;
}
namespace halvern::container::services {
class Services;
}
namespace halvern::errors {
class ErrorHandler;
}
namespace halvern::lottery {
class LotteryOverride;
}
namespace halvern::task {
class TimeSource;
}

namespace halvern::context {

/// The framework's own services that live outside the container, found by type.
class Builtins {
public:
    template <class T>
    void insert(std::shared_ptr<T> value) {
        values_[typeid(T)] = std::static_pointer_cast<void>(std::move(value));
    }

    /// The value of type `T`, or nullptr.
    template <class T>
    T* find() const noexcept {
        auto found = values_.find(typeid(T));
        return found == values_.end() ? nullptr : static_cast<T*>(found->second.get());
    }

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

/// The application's shared state: one per application run, shared by every context of it, and
/// read-only after construction except for the parts that carry their own synchronisation.
class AppState {
public:
    /// Everything the application's build fills in; a part left out starts empty.
    struct Parts {
        /// The encrypter made from the configuration, or the key error that prevented it; left
        /// out, it is the error of a missing key.
        crypt::EncrypterResult encrypter = std::unexpected(crypt::KeyError(crypt::KeyError::Missing{}));
        std::shared_ptr<const config::Config> config = {};
        std::shared_ptr<container::services::Services> services = {};
        std::shared_ptr<errors::ErrorHandler> error_handler = {};
        foundation::shutdown::Tracker tracker = {};
        Builtins builtins = {};
        std::shared_ptr<clock::Clock> clock = {};
        std::shared_ptr<lottery::LotteryOverride> lottery_override = {};
        /// The loops' monotonic clock and sleeps; left out, the operating system's.
        std::shared_ptr<task::TimeSource> time_source = {};
    };

    explicit AppState(Parts parts) : parts_(std::move(parts)) {}
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const crypt::EncrypterResult& encrypter() const noexcept { return parts_.encrypter; }
    const std::shared_ptr<const config::Config>& config() const noexcept { return parts_.config; }
    container::services::Services& services() const noexcept { return *parts_.services; }
    const std::shared_ptr<container::services::Services>& services_ptr() const noexcept {
        return parts_.services;
    }
    errors::ErrorHandler& error_handler() const noexcept { return *parts_.error_handler; }
    const foundation::shutdown::Tracker& tracker() const noexcept { return parts_.tracker; }
    clock::Clock& clock() const noexcept { return *parts_.clock; }
    /// The time source of the application's waiting loops (`task::time_source`).
    task::TimeSource& time_source() const noexcept;

    /// The lottery's test override; hold `lottery_mutex()` while reading or changing it.
    lottery::LotteryOverride& lottery_override() const noexcept { return *parts_.lottery_override; }
    std::mutex& lottery_mutex() const noexcept { return lottery_mutex_; }

    /// The host the application's ticks run for: empty until the ticks first start.
    task::ticks::HostCell& tick_host() const noexcept { return tick_host_; }

    /// The built-in of type `T`, or nullptr when the application has none.
    template <class T>
    T* find_builtin() const noexcept {
        return parts_.builtins.find<T>();
    }

    /// The built-in of type `T`. The build inserts every built-in, so a missing one panics.
    template <class T>
    T& builtin() const {
        T* value = parts_.builtins.find<T>();
        if (value == nullptr) {
            halvern::panic(fmt::format("the application was built without its `{}`, which is a bug in Halvern",
                                       halvern::type_name<T>()));
        }
        return *value;
    }

private:
    Parts parts_;
    mutable std::mutex lottery_mutex_;
    mutable task::ticks::HostCell tick_host_;
};

}  // namespace halvern::context
