/*
 * Maps the configured session driver to the `Backend` service that the session middleware
 * resolves. A registry of named factories is consulted first, by the driver's name, so a
 * registered factory takes over even the file and memory kinds. When no factory matches, the file
 * and memory kinds get their built-in store. Every other kind gets a `Backend` with no store,
 * which StartSession reads as the cookie driver. `resolve` looks factories up only once, so
 * drivers must be registered before it runs.
 */
#include <halvern/session/drivers.hpp>

#include <halvern/config/config.hpp>
#include <halvern/container/bindings.hpp>
#include <halvern/session/file_store.hpp>
#include <halvern/session/memory_store.hpp>
#include <halvern/session/start_session.hpp>

namespace halvern::session::drivers {

namespace {

using Kind = config::session::SessionDriver::Kind;

// Built-in kinds map to fixed names, so a factory registered as "redis" serves the redis kind. A
// custom kind falls through to its configured name.
std::string_view driver_name(const config::session::SessionDriver& driver) noexcept {
    switch (driver.kind) {
        case Kind::file: return "file";
        case Kind::database: return "database";
        case Kind::redis: return "redis";
        case Kind::cookie: return "cookie";
        case Kind::memory: return "memory";
        case Kind::custom: break;
    }
    return driver.custom_name;
}

// Runs the factory with the container's builder and wraps the store it yields in a `Backend`; a
// factory error passes through unchanged. The factory is held by shared pointer, so the coroutine
// frame keeps it alive across the await.
task::Task<Result<std::shared_ptr<middleware::Backend>>> build_backend(std::shared_ptr<const Factory> factory,
                                                                        container::services::Builder builder) {
    auto backend = co_await (*factory)(std::move(builder));
    if (!backend) co_return std::unexpected(std::move(backend).error());
    co_return std::make_shared<middleware::Backend>(middleware::Backend{std::move(*backend)});
}

}  // namespace

// Names stay unique. Registering a name again replaces its factory in place and keeps its position
// in `names()`.
void DriverRegistry::register_driver(std::string name, Factory factory) {
    for (Entry& entry : entries_) {
        if (entry.name == name) {
            entry.factory = std::move(factory);
            return;
        }
    }
    entries_.push_back(Entry{std::move(name), std::move(factory)});
}

bool DriverRegistry::contains(std::string_view name) const noexcept { return find(name) != nullptr; }

// Linear search in registration order. The returned pointer is valid only until a later
// `register_driver` appends, since the vector may reallocate.
const Factory* DriverRegistry::find(std::string_view name) const noexcept {
    for (const Entry& entry : entries_) {
        if (entry.name == name) return &entry.factory;
    }
    return nullptr;
}

std::vector<std::string> DriverRegistry::names() const {
    std::vector<std::string> names;
    for (const Entry& entry : entries_) names.push_back(entry.name);
    return names;
}

void resolve(const DriverRegistry& drivers, const config::Config& config, container::bindings::Bindings& services) {
    const config::session::SessionDriver& driver = config.session.driver;
    // The matching factory is copied into a shared pointer, so the singleton's builder does not
    // depend on the registry living on.
    if (const Factory* factory = drivers.find(driver_name(driver))) {
        services.singleton<middleware::Backend>(
            [factory = std::make_shared<const Factory>(*factory)](container::services::Builder builder) {
                return build_backend(factory, std::move(builder));
            });
        return;
    }
    // No factory matched: only file and memory get a built-in store. Any other kind leaves the
    // pointer empty, which `pick_strategy` treats as the cookie driver.
    store::BackendPtr backend;
    if (driver.kind == Kind::file) {
        // The session folder is resolved against the app's base path; `operator/` keeps an
        // absolute `session.files` as it is.
        backend = std::make_shared<store::FileStore>(config.app.base_path / config.session.files);
    } else if (driver.kind == Kind::memory) {
        backend = std::make_shared<store::MemoryStore>();
    }
    services.instance(std::make_shared<middleware::Backend>(middleware::Backend{std::move(backend)}));
}

}  // namespace halvern::session::drivers
