#pragma once

#include <halvern/container/bindings.hpp>
#include <halvern/registry.hpp>

#include <memory>
#include <string_view>
#include <type_traits>

namespace halvern::container::bindings {

/// A singleton declared with `HALVERN_SINGLETON` or `HALVERN_SINGLETON_AS`: the declaring function's
/// name, which becomes the slot's registrar, and the registration itself.
struct DeclaredSingleton {
    std::string_view registrar;
    void (*add)(Bindings& bindings);
};

HALVERN_DECLARE_REGISTRY(DeclaredSingleton, declared_singletons)

/// Registers every declared singleton into `bindings`, each under its function's name as the
/// registrar, in the order of those names; the current registrar is restored afterwards.
void register_declared(Bindings& bindings);

namespace detail {
template <class V>
struct ServiceOf {
    using type = V;
};
template <class V>
struct ServiceOf<std::shared_ptr<V>> {
    using type = V;
};

template <auto Function>
void add_declared(Bindings& bindings) {
    using Value = typename TaskValue<std::invoke_result_t<decltype(Function), services::Builder>>::type;
    bindings.singleton<typename ServiceOf<Value>::type>(Function);
}

template <class Interface, auto Function>
void add_declared_as(Bindings& bindings) {
    bindings.singleton_as<Interface>(Function);
}
}  // namespace detail

}  // namespace halvern::container::bindings

/// Declares `function`, a `task::Task<Result<T>>(container::services::Builder)` (or one yielding
/// `Result<std::shared_ptr<T>>`), as the singleton factory of `T`. Use at namespace scope.
#define HALVERN_SINGLETON(function)                                                                     \
    HALVERN_SUBMIT(::halvern::container::bindings::declared_singletons,                                 \
                   ::halvern::container::bindings::DeclaredSingleton{                                   \
                       #function, &::halvern::container::bindings::detail::add_declared<&function>})

/// Declares `function`, yielding `Result<std::shared_ptr<C>>` with C convertible to `Interface`, as
/// the singleton factory of the interface.
#define HALVERN_SINGLETON_AS(Interface, function)                                                        \
    HALVERN_SUBMIT(::halvern::container::bindings::declared_singletons,                                  \
                   ::halvern::container::bindings::DeclaredSingleton{                                    \
                       #function, &::halvern::container::bindings::detail::add_declared_as<Interface, &function>})
