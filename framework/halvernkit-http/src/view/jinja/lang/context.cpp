/*
 * Context keeps its bindings as a stack of layers, and each set pushes a one-entry map layer
 * instead of editing an existing one. lookup walks the layers newest first, so a later set of a
 * name hides an earlier one without removing it.
 */
#include <halvern/view/jinja/lang/context.hpp>

#include <halvern/view/jinja/lang/object.hpp>

namespace halvern::view::jinja::lang {

void Context::set(std::string_view name, Value value) {
    Map layer;
    layer.insert_or_assign(name, std::move(value));
    layers_.push_back(Value::map(std::move(layer)));
}

Value Context::lookup(std::string_view name) const {
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
        if (const Map* map = layer->as_map()) {
            // A name that is present but undefined doesn't end the search: older layers are still
            // tried, and an object layer is consulted only when its shape is map, by item lookup
            // with the name as a string key.
            if (const Value* value = map->find(name); value != nullptr && !value->is_undefined()) return *value;
        } else if (const Object* object = layer->as_object(); object != nullptr && object->shape() == ObjectShape::map) {
            Value value = object->get_item(Value::string(std::string(name)));
            if (!value.is_undefined()) return value;
        }
    }
    return Value();
}

}  // namespace halvern::view::jinja::lang
