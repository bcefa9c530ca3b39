// The slow path of `Lazy::get`: recording the wait in the current build, and the labelled build.
#include <halvern/container/lazy.hpp>
#include <halvern/container/services.hpp>
#include <halvern/context/context.hpp>

#include <fmt/format.h>

namespace halvern::container::lazy {

namespace detail {

namespace {
task::Task<Result<Erased>> create(services::FactoryFn factory, services::Builder handle, std::string label,
                                  std::string failure) {
    Result<Erased> built =
        co_await services::Services::build_with(std::move(handle), std::move(label), std::move(factory));
    if (!built) co_return std::unexpected(std::move(built).error().context(std::move(failure)));
    co_return built;
}
}  // namespace

task::Task<Result<Erased>> lazy_get(std::shared_ptr<const LazyCore> core) {
    if (auto value = core->cell->ready()) co_return std::move(*value);
    std::string label = fmt::format("the {}", core->name);
    std::optional<services::BuildGuard> guard;
    if (auto context = context::Context::try_current()) {
        auto begun = services::Services::begin_lazy_build(*context, label);
        if (!begun) co_return std::unexpected(std::move(begun).error());
        guard = std::move(*begun);
    }
    // Each attempt runs its own copy of the factory; the build holds no strong reference to the
    // `Lazy`, so dropping it while the build runs discards the result.
    auto make_build = [&core, &label]() {
        return create(core->factory, core->handle, label, fmt::format("failed to create {}", core->name));
    };
    Result<Erased> outcome = co_await get_or_build(core->cell, make_build);
    guard.reset();
    co_return outcome;
}

}  // namespace detail

}  // namespace halvern::container::lazy
