#pragma once

#include <halvern/view/jinja/lang/error.hpp>
#include <halvern/view/jinja/lang/value.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::view::jinja::lang {

class Args;
class State;

/// How an object presents itself to templates: its value kind.
enum class ObjectShape {
    plain,     // kind "plain object": functions, macros, framework objects
    map,       // kind "map": attributes and items by key, iteration over keys
    sequence,  // kind "sequence"
};

/// A framework object that templates can use: its attributes, items, methods, iteration, truth,
/// display and call. Every operation has a default, so a subclass overrides only what it offers.
/// Objects are shared between renders and threads: the operations are const and must be safe to
/// call concurrently.
class Object {
public:
    virtual ~Object();

    virtual ObjectShape shape() const noexcept { return ObjectShape::plain; }
    /// The name in debug forms ("ErrorBag").
    virtual std::string_view type_name() const noexcept = 0;

    /// `object.name`. Default: a map-shaped object gives `get_item` of the name as a string,
    /// others undefined.
    virtual Value get_attr(std::string_view name) const;
    /// `object[key]`. Default: undefined.
    virtual Value get_item(const Value& key) const;
    /// The items of a for-loop (a map's keys); none when the object is not iterable. Default:
    /// map- and sequence-shaped objects give no items, plain objects are not iterable.
    virtual std::optional<std::vector<Value>> iterate() const;
    /// The number of items; none when the object has no length. Default: 0 for map- and
    /// sequence-shaped objects, none for plain ones.
    virtual std::optional<std::size_t> length() const;
    /// Truth. Default: a sized object is true when not empty; a plain one is true.
    virtual bool is_true() const;

    /// The display text. Default: the type name.
    virtual void display(std::string& out) const;
    /// Whether the display text is already markup: such an object is written unescaped and the
    /// `escape` filter returns its display text as a safe string. Default: false.
    virtual bool display_is_safe() const noexcept { return false; }
    /// The debug form. Default: the type name.
    virtual void debug(std::string& out) const;

    /// `object(args)`. Default: an invalid operation "object is not callable".
    [[nodiscard]] virtual Expected<Value> call(State& state, Args& args) const;
    /// `object.name(args)`. Default: an unknown-method error naming the method and the type.
    [[nodiscard]] virtual Expected<Value> call_method(State& state, std::string_view name, Args& args) const;
};

}  // namespace halvern::view::jinja::lang
