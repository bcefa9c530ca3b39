/*
 * Gives Object subclasses a default behaviour for each operation, derived only from shape(). A
 * map-shaped object reads attributes through get_item, and this base get_item gives undefined. A
 * non-plain object iterates as empty and has length zero. Calling an object or one of its methods
 * fails unless a subclass overrides it.
 */
#include <halvern/view/jinja/lang/object.hpp>

#include <fmt/format.h>

namespace halvern::view::jinja::lang {

Object::~Object() = default;

Value Object::get_attr(std::string_view name) const {
    // Attribute lookup becomes item lookup with the name as a string key, but only for map-shaped
    // objects. Every other shape reads as undefined.
    if (shape() != ObjectShape::map) return Value();
    return get_item(Value::string(std::string(name)));
}

Value Object::get_item(const Value&) const { return Value(); }

std::optional<std::vector<Value>> Object::iterate() const {
    if (shape() == ObjectShape::plain) return std::nullopt;
    return std::vector<Value>();
}

std::optional<std::size_t> Object::length() const {
    if (shape() == ObjectShape::plain) return std::nullopt;
    return 0;
}

// A plain object has no length and so counts as true. Otherwise the object is true only when
// length() is above zero, so a subclass's length() decides its truth.
bool Object::is_true() const {
    std::optional<std::size_t> size = length();
    return !size || *size > 0;
}

void Object::display(std::string& out) const { out += type_name(); }

void Object::debug(std::string& out) const { out += type_name(); }

// Display and debug fall back to the type name. Calls fail with invalid_operation, and method
// calls fail with unknown_method naming the type.
Expected<Value> Object::call(State&, Args&) const {
    return fail(ErrorKind::invalid_operation, "object is not callable");
}

Expected<Value> Object::call_method(State&, std::string_view name, Args&) const {
    return fail(ErrorKind::unknown_method, fmt::format("{} has no method named {}", type_name(), name));
}

}  // namespace halvern::view::jinja::lang
