#pragma once

#include <halvern/type_name.hpp>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <typeinfo>

namespace halvern::container::services {

namespace detail {
template <class T>
struct InterfaceName {
    static constexpr std::string_view kPrefix = "dyn ";
    static constexpr std::string_view kBase = type_name<T>();
    static constexpr auto kStorage = [] {
        std::array<char, kPrefix.size() + kBase.size()> text{};
        std::size_t at = 0;
        for (char c : kPrefix) text[at++] = c;
        for (char c : kBase) text[at++] = c;
        return text;
    }();
    static constexpr std::string_view kValue{kStorage.data(), kStorage.size()};
};
}  // namespace detail

/// The name a service type is registered and reported under: its full C++ name, or for an
/// interface (an abstract class, registered and resolved as a pointer to the interface) "dyn "
/// followed by the name. Static text.
template <class T>
constexpr std::string_view service_name() noexcept {
    if constexpr (std::is_abstract_v<T>) {
        return detail::InterfaceName<T>::kValue;
    } else {
        return type_name<T>();
    }
}

/// What the container keys a service type by: its identity and its static name.
struct ServiceKey {
    std::type_index type;
    std::string_view name;
};

template <class T>
ServiceKey service_key() noexcept {
    return ServiceKey{std::type_index(typeid(T)), service_name<T>()};
}

/// The identity of a service (a type) or of a labelled build (a shared label). Cheap to copy:
/// a type id copies a view of static text, a named id shares its label.
class ServiceId {
public:
    static ServiceId of_type(ServiceKey key) noexcept { return ServiceId(key); }
    template <class T>
    static ServiceId of() noexcept {
        return ServiceId(service_key<T>());
    }
    /// A labelled build's id; the label is copied once and shared by every copy of the id.
    static ServiceId named(std::string label);

    bool is_type() const noexcept { return label_ == nullptr; }
    /// The type's identity; meaningless for a named id.
    std::type_index type() const noexcept { return type_; }
    /// The type name, or the label.
    std::string_view name() const noexcept;
    /// The type name in backticks, or the label unchanged.
    std::string display() const;

    friend bool operator==(const ServiceId& a, const ServiceId& b) noexcept;

private:
    explicit ServiceId(ServiceKey key) noexcept : type_(key.type), name_(key.name) {}
    explicit ServiceId(std::shared_ptr<const std::string> label) noexcept;

    std::type_index type_;
    std::string_view name_;
    std::shared_ptr<const std::string> label_;
};

}  // namespace halvern::container::services
