#pragma once

#include <concepts>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace halvern::context::locals {

/// Typed locals: at most one value per type, made from the type's default on first use and shared
/// from then on. Values are never replaced or removed while the map lives; a local that changes
/// carries its own lock inside. Thread-safe.
class Locals {
public:
    using Make = std::shared_ptr<void> (*)();

    /// The value stored under `type`, made with `make` (under the map's lock) when absent.
    std::shared_ptr<void> get_erased(std::type_index type, Make make);

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> value;
    };
    std::mutex mutex_;
    std::unordered_map<std::type_index, Entry> values_;
};

/// The shared `T` of `locals`, made from `T{}` on first use. `T`'s default constructor runs under
/// the map's lock, so it must not read locals of the same map.
template <std::default_initializable T>
std::shared_ptr<T> get(Locals& locals) {
    auto value = locals.get_erased(typeid(T), [] { return std::static_pointer_cast<void>(std::make_shared<T>()); });
    return std::static_pointer_cast<T>(std::move(value));
}

}  // namespace halvern::context::locals
