#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/middleware/pipeline.hpp>
#include <halvern/http/request.hpp>
#include <halvern/inertia/config.hpp>
#include <halvern/inertia/props/props.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

// The framework's Inertia middleware: what an application's Inertia middleware provides, and the
// entry that runs each request through it: its configuration, its shared props and the head, the
// handler inside the Inertia layer, the root view of first visits and error pages as Inertia pages.
namespace halvern::inertia {

/// An application's Inertia middleware. One shared instance per registration; thread-safe.
class InertiaMiddleware {
public:
    virtual ~InertiaMiddleware() = default;
    /// The props shared with every page of the request.
    [[nodiscard]] virtual task::Task<Result<props::Props>> share(const http::request::Request& request) const = 0;
    /// A fixed asset version; none: the asset manifest's.
    [[nodiscard]] virtual std::optional<std::string> version() const { return std::nullopt; }
    /// The configuration to use, given the one built for the request.
    [[nodiscard]] virtual config::InertiaConfig configure(config::InertiaConfig config) const { return config; }
    /// The view of first visits' documents.
    [[nodiscard]] virtual std::string root_view() const { return "app"; }
    /// The front-end component of error pages; none: the ordinary error pages.
    [[nodiscard]] virtual std::optional<std::string> error_component() const { return std::nullopt; }
};

using InertiaMiddlewarePtr = std::shared_ptr<const InertiaMiddleware>;

namespace detail {
/// The list of the one entry that runs requests through `middleware`, named `name` (static
/// storage) and excluded by `identity`.
[[nodiscard]] http::middleware::pipeline::MiddlewareList middleware_entry(InertiaMiddlewarePtr middleware,
                                                                          std::string_view name,
                                                                          std::type_index identity);
}  // namespace detail

/// The middleware list entry of the application's Inertia middleware `middleware`, named by its
/// type's full name.
template <std::derived_from<InertiaMiddleware> M>
[[nodiscard]] http::middleware::pipeline::MiddlewareList middleware(M middleware) {
    return detail::middleware_entry(std::make_shared<const M>(std::move(middleware)), halvern::type_name<M>(),
                                    std::type_index(typeid(M)));
}

}  // namespace halvern::inertia
