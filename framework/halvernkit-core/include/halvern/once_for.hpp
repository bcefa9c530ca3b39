#pragma once

#include <halvern/context/context.hpp>
#include <halvern/context/once.hpp>
#include <halvern/panic.hpp>
#include <halvern/task/task.hpp>

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <memory>
#include <source_location>
#include <type_traits>
#include <typeinfo>

namespace halvern {

namespace detail {
template <class A>
struct AwaitedValue;
template <class V>
struct AwaitedValue<boost::asio::awaitable<V>> {
    using type = V;
};

template <class V>
task::Task<context::once::SharedValue> erase_value(task::Task<V> operation) {
    V value = co_await std::move(operation);
    co_return context::once::SharedValue{std::make_shared<const V>(std::move(value)), typeid(V)};
}
}  // namespace detail

/// The value of `make(key)`, computed at most once per context and per (call site, key): every
/// caller in the context gets a copy of the same value, and callers that come while it is computed
/// wait for it. A computation that panics re-raises its panic in each of its waiters and leaves
/// nothing behind, so a later call tries again. Outside the application a panic.
template <std::equality_comparable K, class Make,
          class V = typename detail::AwaitedValue<std::invoke_result_t<Make, K>>::type>
    requires std::copy_constructible<K> && std::copy_constructible<V>
task::Task<V> once_for(K key, Make make, std::source_location location = std::source_location::current()) {
    auto context = context::Context::current_for("halvern::once_for()", location);
    context::once::KeyHasher hasher;
    context::once::append_key(hasher, key);
    context::once::OnceKey once_key{typeid(Make), hasher.finish(),
                                    std::make_shared<const context::once::TypedKey<K>>(key)};
    auto& values = context.once_values();
    auto slot = values.slot(once_key, [&] { return detail::erase_value<V>(std::move(make)(std::move(key))); });
    auto shared = co_await context::once::get_or_init(values, std::move(once_key), std::move(slot));
    if (shared.type != typeid(V)) {
        halvern::panic("internal error: entered unreachable code: a closure type always returns the same type");
    }
    co_return *static_cast<const V*>(shared.value.get());
}

}  // namespace halvern
