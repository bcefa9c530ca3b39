/*
 * LazyStore leaves creating its real store to a slot, which runs the driver factory with the
 * stored request and services when target() is first awaited. failing_factory builds a factory
 * whose task always fails with the given message.
 */
#include <halvern/cache/lazy.hpp>

namespace halvern::cache::lazy {

namespace {

task::Task<Result<std::shared_ptr<store::CacheStore>>> fail_with(std::string message) {
    co_return std::unexpected(error::Error::msg(std::move(message)));
}

}  // namespace

LazyStore::LazyStore(drivers::StoreRequest request, std::shared_ptr<const drivers::DriverFactory> factory,
                     container::services::Builder services)
    : slot_(fmt::format("cache store `{}`", request.name),
            [request, factory](container::services::Builder builder) { return (*factory)(std::move(builder), request); },
            std::move(services)) {}

std::shared_ptr<const drivers::DriverFactory> failing_factory(std::string message) {
    return std::make_shared<const drivers::DriverFactory>(
        [message = std::move(message)](container::services::Builder, drivers::StoreRequest) { return fail_with(message); });
}

task::Task<Result<std::shared_ptr<store::CacheStore>>> LazyStore::target() { return slot_.get(); }

}  // namespace halvern::cache::lazy
