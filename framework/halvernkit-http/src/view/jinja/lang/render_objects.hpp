#pragma once

#include "render.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The objects a render makes for templates: the `loop` of a for-loop and `namespace()` values.
namespace halvern::view::jinja::lang::detail {

// The `loop` variable of a for-loop. One object serves the whole loop: the renderer moves its
// index along, so reading `loop` costs nothing per iteration.
class LoopObject final : public Object {
public:
    LoopObject(Value iterable, std::vector<Value> own, std::size_t depth)
        : iterable_(std::move(iterable)), own_(std::move(own)), depth_(depth) {
        items_ = own_.empty() && iterable_.as_sequence() != nullptr ? iterable_.as_sequence() : &own_;
    }
    const std::vector<Value>& items() const noexcept { return *items_; }
    void set_index(std::size_t index) const noexcept { index_ = index; }

    std::string_view type_name() const noexcept override { return "loop"; }
    Value get_attr(std::string_view name) const override {
        std::size_t length = items_->size();
        auto integer = [](std::size_t n) { return Value::integer(static_cast<std::int64_t>(n)); };
        if (name == "index") return integer(index_ + 1);
        if (name == "index0") return integer(index_);
        if (name == "revindex") return integer(length - index_);
        if (name == "revindex0") return integer(length - index_ - 1);
        if (name == "first") return Value::boolean(index_ == 0);
        if (name == "last") return Value::boolean(index_ + 1 == length);
        if (name == "length") return integer(length);
        if (name == "depth") return integer(depth_ + 1);
        if (name == "depth0") return integer(depth_);
        if (name == "previtem") return index_ > 0 ? (*items_)[index_ - 1] : Value();
        if (name == "nextitem") return index_ + 1 < length ? (*items_)[index_ + 1] : Value();
        return Value();
    }
    Expected<Value> call_method(State& state, std::string_view name, Args& args) const override {
        if (name != "cycle") return Object::call_method(state, name, args);
        if (!args.keywords().empty()) return fail(ErrorKind::too_many_arguments, "`loop.cycle` takes no keyword arguments");
        if (args.positional().empty()) return fail(ErrorKind::missing_argument, "`loop.cycle` needs at least one value");
        return args.positional()[index_ % args.positional().size()];
    }

private:
    Value iterable_;
    std::vector<Value> own_;
    const std::vector<Value>* items_;
    std::size_t depth_;
    mutable std::size_t index_ = 0;
};

// A `namespace()`: the one value whose attributes a template may assign, so that a loop can
// carry a value out of its scope.
class NamespaceObject final : public Object {
public:
    explicit NamespaceObject(Map values) : values_(std::move(values)) {}
    std::string_view type_name() const noexcept override { return "namespace"; }
    Value get_attr(std::string_view name) const override;
    void display(std::string& out) const override;
    // Namespaces belong to one render, which runs on one thread at a time.
    void set(std::string_view name, Value value) const { values_.insert_or_assign(name, std::move(value)); }
    // Drops the values: a namespace may hold itself, or a macro whose closure holds it, and the
    // render that made it breaks such cycles when it ends.
    void clear() const noexcept { values_ = Map(); }

private:
    mutable Map values_;
};

}  // namespace halvern::view::jinja::lang::detail
