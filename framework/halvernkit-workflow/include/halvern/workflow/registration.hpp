#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/registry.hpp>
#include <halvern/task/task.hpp>
#include <halvern/type_name.hpp>
#include <halvern/workflow/run/body.hpp>
#include <halvern/workflow/run/run.hpp>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// Declaring workflows and finding them by name.
namespace halvern::workflow::registration {

/// One declared workflow.
struct Definition {
    std::string_view name;        ///< runs refer to their workflow only by it
    std::string_view (*path)();   ///< the declaring type's name, for the duplicate-name problem
    /// The body, or an error raised before it begins (an input that doesn't decode).
    task::Task<Result<run::Body>> (*start)(json::Value input, std::shared_ptr<run::Run> run);
    /// Called once after the run was recorded failed; its result only affects reporting.
    task::Task<Result<>> (*failed)(json::Value input, error::Error error);
};

/// The definition named exactly `name`; else "no workflow named `{}` is registered: was it
/// renamed, or removed, after the run started?". The index is built once, on the first lookup.
[[nodiscard]] Result<const Definition*> find(std::string_view name);
/// The definition declared by the type named `path`, or nullptr.
[[nodiscard]] const Definition* find_declared(std::string_view path);
/// The problem of two declarations sharing a name, or none.
[[nodiscard]] std::optional<std::string> duplicate_names();

}  // namespace halvern::workflow::registration

namespace halvern::workflow {

/// The declared workflows, filled before `main`.
HALVERN_DECLARE_REGISTRY(registration::Definition, WORKFLOW_REGISTRY)

}  // namespace halvern::workflow

namespace halvern::workflow::registration::detail {

/// A workflow type `W` gives `using Input = ..` (read from the run's input JSON) and
/// `static run::Body body(Input input, std::shared_ptr<run::Run> run)`, and may give
/// `static task::Task<Result<>> failed(Input input, error::Error error)`.
template <class W>
task::Task<Result<run::Body>> start(json::Value input, std::shared_ptr<run::Run> run) {
    json::Expected<typename W::Input> decoded = json::from_json<typename W::Input>(input);
    if (!decoded) {
        co_return std::unexpected(error::Error::msg(fmt::format("the run's input doesn't decode as `{}`: {}",
                                                                type_name<typename W::Input>(),
                                                                decoded.error())));
    }
    co_return W::body(std::move(*decoded), std::move(run));
}

template <class W>
task::Task<Result<>> failed(json::Value input, error::Error error) {
    if constexpr (requires { W::failed(std::declval<typename W::Input>(), std::move(error)); }) {
        json::Expected<typename W::Input> decoded = json::from_json<typename W::Input>(input);
        if (!decoded) co_return Result<>{};
        auto hook = W::failed(std::move(*decoded), std::move(error));
        co_return co_await std::move(hook);
    } else {
        co_return Result<>{};
    }
}

template <class W>
Definition definition_of(std::string_view name) {
    return Definition{.name = name, .path = &halvern::type_name<W>, .start = &start<W>, .failed = &failed<W>};
}

}  // namespace halvern::workflow::registration::detail

/// Declares the workflow type `Type` under `name` before `main` (see `detail::start` for what
/// the type gives). Each name may be declared once; the start-up check names both types.
#define HALVERN_WORKFLOW(name, ...)               \
    HALVERN_SUBMIT(::halvern::workflow::WORKFLOW_REGISTRY, \
                   ::halvern::workflow::registration::detail::definition_of<__VA_ARGS__>(name))
