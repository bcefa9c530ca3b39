#pragma once

#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>

namespace halvern::db::builder::expr {

/// An opaque, shared value of any type carried by a `Typed` condition; copies share the object.
class Tag {
public:
    template <class T>
    static Tag make(T value) {
        return Tag(std::make_shared<const T>(std::move(value)), typeid(T));
    }
    /// The value when it is a `T`, else nullptr.
    template <class T>
    const T* get() const noexcept {
        return type_ == typeid(T) ? static_cast<const T*>(value_.get()) : nullptr;
    }
    /// Whether both share one object.
    bool same(const Tag& other) const noexcept { return value_ == other.value_; }
    std::type_index type() const noexcept { return type_; }

private:
    Tag(std::shared_ptr<const void> value, std::type_index type) : value_(std::move(value)), type_(type) {}
    std::shared_ptr<const void> value_;
    std::type_index type_;
};

}  // namespace halvern::db::builder::expr
