#pragma once

#include <halvern/view/jinja/lang/value.hpp>

#include <string_view>
#include <utility>
#include <vector>

namespace halvern::view::jinja::lang {

/// The data a template renders with: layers of named values. A name is looked up from the last
/// layer added to the first, and the first layer that holds it with a value other than undefined
/// wins, so later layers override earlier ones. Names the context doesn't hold fall back to the
/// environment's globals.
class Context {
public:
    Context() = default;

    /// Adds a layer on top: a map (its string keys are the names) or a map-shaped object (looked
    /// up with `get_item`). Values of other kinds hold no names.
    void push_layer(Value layer) { layers_.push_back(std::move(layer)); }
    /// Adds a one-name layer on top.
    void set(std::string_view name, Value value);

    /// The value of `name`, or undefined.
    Value lookup(std::string_view name) const;
    const std::vector<Value>& layers() const noexcept { return layers_; }

private:
    std::vector<Value> layers_;
};

}  // namespace halvern::view::jinja::lang
