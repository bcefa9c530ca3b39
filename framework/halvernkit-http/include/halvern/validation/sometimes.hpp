#pragma once

#include <optional>
#include <utility>

namespace halvern::validation::sometimes {

/// A form field that may be left out of the input: absent when the input lacks its key, which
/// differs from a present null (an optional inside it).
template <class T>
class Sometimes {
public:
    using value_type = T;

    Sometimes() = default;
    explicit Sometimes(T value) : value_(std::move(value)) {}

    [[nodiscard]] bool present() const noexcept { return value_.has_value(); }
    [[nodiscard]] const T& operator*() const noexcept { return *value_; }
    [[nodiscard]] T& operator*() noexcept { return *value_; }
    [[nodiscard]] const T* operator->() const noexcept { return &*value_; }

    friend bool operator==(const Sometimes&, const Sometimes&) = default;

private:
    std::optional<T> value_;
};

}  // namespace halvern::validation::sometimes
