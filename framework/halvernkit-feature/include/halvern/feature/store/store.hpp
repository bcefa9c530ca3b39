#pragma once

#include <halvern/feature/store/drivers.hpp>
#include <halvern/feature/store/flag_store.hpp>

#include <memory>
#include <string_view>

namespace halvern::config::features {
struct Features;
}
namespace halvern::container::bindings {
class Bindings;
}

namespace halvern::feature::store {

/// The flag-store service in the container: the configured driver's store, built on the
/// service's first resolution and shared for the application's life. Its operations are the
/// store's (`FlagStore`). Thread-safe.
class Store {
public:
    explicit Store(FlagStorePtr store) noexcept : store_(std::move(store)) {}

    [[nodiscard]] FlagStore& operator*() const noexcept { return *store_; }
    [[nodiscard]] FlagStore* operator->() const noexcept { return store_.get(); }

    /// The build's feature step: picks `settings`' driver from `drivers` and registers `Store`
    /// in `services`, built lazily by it. Fails (status 500) with "the feature store `{}` isn't
    /// registered" (for `array` with a pointer to `memory`, for `database` naming the driver
    /// features it needs), or, for the database store, when the table isn't a valid name.
    [[nodiscard]] static Result<> from_config(Drivers drivers, const config::features::Features& settings,
                                              container::bindings::Bindings& services);

private:
    FlagStorePtr store_;
};

/// The driver name of the configured store: "memory", "database" or the custom name.
[[nodiscard]] std::string_view driver_name(const config::features::Features& settings) noexcept;

}  // namespace halvern::feature::store
