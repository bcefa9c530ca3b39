#pragma once

#include <halvern/container/services/service_id.hpp>

#include <memory>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace halvern::container::services {

/// A type-erased service: a shared pointer to the service and the identity of the type it points
/// to. Holding the pointer (never a copy of the value) is what makes every resolver share one object.
struct Erased {
    std::shared_ptr<void> pointer;
    std::type_index type;
};

/// Erases a shared pointer to `T`, recording `T` (an interface when `T` is one).
template <class T>
Erased erase(std::shared_ptr<T> pointer) noexcept {
    return Erased{std::shared_ptr<void>(std::move(pointer)), std::type_index(typeid(T))};
}

namespace detail {
[[noreturn]] void downcast_failed(std::string_view wanted, const Erased& value);
}

/// A new reference to the service held by `value`, which must hold a shared pointer to `T`; any
/// other type is a broken container invariant and panics.
template <class T>
std::shared_ptr<T> downcast(const Erased& value) {
    if (value.type != std::type_index(typeid(T))) detail::downcast_failed(service_name<T>(), value);
    return std::static_pointer_cast<T>(value.pointer);
}

template <class T>
std::shared_ptr<T> downcast(Erased&& value) {
    if (value.type != std::type_index(typeid(T))) detail::downcast_failed(service_name<T>(), value);
    return std::static_pointer_cast<T>(std::move(value.pointer));
}

}  // namespace halvern::container::services
