#pragma once

#include <halvern/json/value.hpp>

#include <memory>

namespace halvern::context::values {

/// The context values: a visible map, added to log lines and copied into queued jobs, and a
/// hidden one, copied into queued jobs but never logged. Both keep insertion order. A context
/// hands out immutable snapshots of them (`Context::values`).
class Values {
public:
    Values() = default;
    Values(json::Object visible, json::Object hidden)
        : visible_(std::move(visible)), hidden_(std::move(hidden)) {}

    const json::Object& visible() const noexcept { return visible_; }
    const json::Object& hidden() const noexcept { return hidden_; }

    /// The one shared empty snapshot every new context starts with.
    static const std::shared_ptr<const Values>& empty();

private:
    json::Object visible_;
    json::Object hidden_;
};

}  // namespace halvern::context::values
