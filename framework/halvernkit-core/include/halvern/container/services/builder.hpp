#pragma once

#include <halvern/container/services/erased.hpp>
#include <halvern/container/services/resolving.hpp>
#include <halvern/container/services/service_id.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <utility>

namespace halvern::config {
struct Config;
}

namespace halvern::container::services {

class Services;

namespace detail {
struct State;

/// Turns an erased resolution into a typed one; the one coroutine instantiated per service type.
template <class T>
task::Task<Result<std::shared_ptr<T>>> typed(task::Task<Result<Erased>> erased) {
    Result<Erased> value = co_await std::move(erased);
    if (!value) co_return std::unexpected(std::move(value).error());
    co_return downcast<T>(std::move(*value));
}
}  // namespace detail

/// What a factory receives: the configuration, a weak handle on the container, and the chain entry
/// of the build it runs for (none for a plain handle from `Services::handle`). Cheap to copy; it
/// never keeps the container alive.
class Builder {
public:
    Builder(std::shared_ptr<const config::Config> config, std::weak_ptr<detail::State> container,
            std::shared_ptr<Resolving> chain) noexcept
        : config_(std::move(config)), container_(std::move(container)), chain_(std::move(chain)) {}

    const config::Config& config() const noexcept { return *config_; }
    const std::shared_ptr<const config::Config>& config_ptr() const noexcept { return config_; }
    const std::shared_ptr<Resolving>& chain() const noexcept { return chain_; }
    const std::weak_ptr<detail::State>& container_ptr() const noexcept { return container_; }

    /// Resolves `T` inside this builder's chain, so a missing service names the service being built
    /// and cycles through factories are found. Fails with the dropped-application error once the
    /// container is gone. The operation keeps its own copy of the builder.
    template <class T>
    task::Task<Result<std::shared_ptr<T>>> resolve() const {
        return detail::typed<T>(resolve_erased(*this, service_key<T>()));
    }

    static task::Task<Result<Erased>> resolve_erased(Builder builder, ServiceKey key);

private:
    std::shared_ptr<const config::Config> config_;
    std::weak_ptr<detail::State> container_;
    std::shared_ptr<Resolving> chain_;
};

}  // namespace halvern::container::services
