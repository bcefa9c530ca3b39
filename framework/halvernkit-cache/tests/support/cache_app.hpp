#pragma once

// The application the cache tests run in: a configuration the test may change, the frozen clock of
// every test application, and the cache manager the framework would register.

#include <halvern/cache/cache_manager.hpp>
#include <halvern/config/config.hpp>
#include <halvern/testkit/app.hpp>

#include <memory>
#include <string_view>
#include <utility>

namespace halvern::cache::fakes {

/// An application of `config` whose container holds a cache manager with `drivers`.
inline testkit::App cache_app(config::Config config = {}, drivers::CacheDrivers drivers = {}) {
    testkit::App app(std::move(config));
    app.insert(std::make_shared<CacheManager>(app.config().cache, std::move(drivers), app.services().handle()));
    return app;
}

/// The cache manager of an application made by `cache_app`.
inline CacheManager& manager_of(const testkit::App& app) { return *app.services().get<CacheManager>(); }
inline repository::Repository store_of(const testkit::App& app, std::string_view name) {
    return *manager_of(app).store(name);
}

}  // namespace halvern::cache::fakes
