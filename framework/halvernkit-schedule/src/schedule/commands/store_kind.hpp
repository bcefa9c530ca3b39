#pragma once

#include <halvern/config/cache.hpp>
#include <halvern/context/context.hpp>
#include <halvern/config/config.hpp>

#include <optional>
#include <string>
#include <variant>

namespace halvern::schedule {
class Schedule;
}

namespace halvern::schedule::commands::detail {

/// The schedule's store name: its `use_cache`, else the configured default.
inline std::string store_name(const std::optional<std::string>& use_cache) {
    if (use_cache) return *use_cache;
    return context::Context::expect_current("the scheduler's cache store").config()->cache.default_;
}

/// The configured kind of the store `name`, or nullptr for a name the configuration doesn't know.
inline const config::cache::CacheDriver* configured_store(const std::string& name) {
    const auto& stores = context::Context::expect_current("the scheduler's cache store").config()->cache.stores;
    auto found = stores.find(name);
    return found == stores.end() ? nullptr : &found->second;
}

template <class Kind>
bool store_is(const std::string& name) {
    const config::cache::CacheDriver* driver = configured_store(name);
    return driver != nullptr && std::holds_alternative<Kind>(driver->kind);
}

}  // namespace halvern::schedule::commands::detail
