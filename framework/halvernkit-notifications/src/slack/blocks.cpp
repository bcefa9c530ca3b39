/*
 * Turns Slack message blocks and their interactive elements into the JSON objects Slack expects.
 * Block::to_json and Element::to_json dispatch on the held variant to one writer per kind, and
 * text labels become plain-text objects. Buttons and selects that carry an action get an action_id
 * from hashed_action_id, so the action's name stays readable while the id changes when the kind or
 * the values change. Raw blocks pass through untouched.
 */
#include <halvern/slack/blocks.hpp>

#include <halvern/overloaded.hpp>

#include <fmt/format.h>

#include <cstdint>

namespace halvern::slack::blocks {

namespace {

json::Value plain_text(const std::string& text) { return text::Text::plain(text).to_json(); }

std::string_view select_kind(Select::Kind kind) {
    // Any kind other than static_select is written as "overflow".
    return kind == Select::Kind::static_select ? "static_select" : "overflow";
}

std::string_view picker_kind(PickerSelect::Kind kind) {
    return kind == PickerSelect::Kind::users_select ? "users_select" : "conversations_select";
}

json::Value button_json(const Button& button) {
    json::Object object{{"type", "button"}, {"text", plain_text(button.text)}};
    // The button's target is either a Link or an Action. A link gets only a url, while an action
    // gets a hashed action_id and a value.
    if (const auto* link = std::get_if<Link>(&button.target)) {
        object.insert_or_assign("url", link->url);
    } else {
        const Action& action = std::get<Action>(button.target);
        // A missing value is sent and hashed as the empty string, so an action without a value and
        // one whose value is "" get the same id.
        std::string value = action.value.value_or(std::string());
        object.insert_or_assign("action_id", hashed_action_id(action.name, "button", value));
        object.insert_or_assign("value", std::move(value));
    }
    if (button.style) object.insert_or_assign("style", *button.style);
    if (button.confirm) object.insert_or_assign("confirm", button.confirm->to_json());
    return object;
}

json::Value select_json(const Select& select) {
    // The options' values, one line feed between neighbours, so that two selects of one name
    // with other options get other ids.
    std::string values;
    json::Array options;
    options.reserve(select.options.size());
    for (std::size_t i = 0; i < select.options.size(); ++i) {
        const SelectOption& option = select.options[i];
        // For options whose values are "a", none and "b", the hashed text is "a\n\nb": an option
        // without a value still adds its separator.
        if (i != 0) values += '\n';
        if (option.value) values += *option.value;
        options.emplace_back(json::Object{{"text", plain_text(option.label)},
                                          {"value", option.value.value_or(std::string())}});
    }
    // The same kind string serves as both the JSON type and the hash's kind, so a static select
    // and an overflow with one name and the same options get different ids.
    std::string_view kind = select_kind(select.kind);
    json::Object object{{"type", kind},
                        {"action_id", hashed_action_id(select.name, kind, values)},
                        {"options", std::move(options)}};
    if (select.placeholder) object.insert_or_assign("placeholder", plain_text(*select.placeholder));
    return object;
}

json::Value picker_json(const PickerSelect& picker) {
    // The picker's action_id is not hashed: it is the name, "#" and the value, so action assign
    // without a value gives "assign#".
    return json::Object{{"type", picker_kind(picker.kind)},
                        {"action_id", picker.action.name + "#" + picker.action.value.value_or(std::string())},
                        {"placeholder", plain_text(picker.placeholder)}};
}

json::Value section_json(const Section& section) {
    json::Object object{{"type", "section"}};
    if (section.text) object.insert_or_assign("text", section.text->to_json());
    if (!section.fields.empty()) {
        json::Array fields;
        fields.reserve(section.fields.size());
        for (const text::Text& field : section.fields) fields.push_back(field.to_json());
        object.insert_or_assign("fields", std::move(fields));
    }
    if (section.accessory) object.insert_or_assign("accessory", section.accessory->to_json());
    return object;
}

json::Value image_block_json(const Image& image) {
    json::Object object{{"type", "image"}, {"image_url", image.image.image_url}, {"alt_text", image.image.alt_text}};
    if (image.title) object.insert_or_assign("title", plain_text(*image.title));
    return object;
}

template <class T>
json::Array elements_json(const std::vector<T>& elements, auto&& write) {
    json::Array array;
    array.reserve(elements.size());
    for (const T& element : elements) array.push_back(write(element));
    return array;
}

}  // namespace

json::Value ImageElement::to_json() const {
    return json::Object{{"type", "image"}, {"image_url", image_url}, {"alt_text", alt_text}};
}

json::Value Confirm::to_json() const {
    return json::Object{{"title", plain_text(title)},
                        {"text", plain_text(text)},
                        {"confirm", plain_text(confirm)},
                        {"deny", plain_text(deny)}};
}

json::Value Element::to_json() const {
    return std::visit(Overloaded{
                          [](const Button& button) { return button_json(button); },
                          [](const Select& select) { return select_json(select); },
                          [](const PickerSelect& picker) { return picker_json(picker); },
                          [](const ImageElement& image) { return image.to_json(); },
                      },
                      value_);
}

// Raw blocks, such as the ones Message::from_json reads back, are returned exactly as stored, so a
// parsed message writes out the same blocks.
json::Value Block::to_json() const {
    return std::visit(
        Overloaded{
            [](const Header& header) {
                return json::Value(json::Object{{"type", "header"}, {"text", plain_text(header.text)}});
            },
            [](const Section& section) { return section_json(section); },
            [](const Divider&) { return json::Value(json::Object{{"type", "divider"}}); },
            [](const Image& image) { return image_block_json(image); },
            [](const Context& context) {
                // Context elements are a variant of their own, and each alternative writes itself.
                auto write = [](const ContextElement& element) {
                    return std::visit([](const auto& held) { return held.to_json(); }, element);
                };
                return json::Value(json::Object{{"type", "context"}, {"elements", elements_json(context.elements, write)}});
            },
            [](const Actions& actions) {
                auto write = [](const Element& element) { return element.to_json(); };
                return json::Value(json::Object{{"type", "actions"}, {"elements", elements_json(actions.elements, write)}});
            },
            [](const Raw& raw) { return raw.value; },
        },
        value_);
}

// Hashes the kind's bytes, a zero byte and then the value's bytes with 32-bit FNV-1a, and appends
// the result to the name and "#" as eight lowercase hex digits. The zero byte keeps kind "ab" with
// value "c" apart from kind "a" with value "bc". A hash of 0x1a2b for name "approve" gives
// "approve#00001a2b". The name itself is not hashed.
std::string hashed_action_id(std::string_view name, std::string_view kind, std::string_view value) {
    constexpr std::uint32_t kOffsetBasis = 2166136261U;
    constexpr std::uint32_t kPrime = 16777619U;
    std::uint32_t hash = kOffsetBasis;
    auto feed = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= kPrime;
    };
    for (char c : kind) feed(static_cast<unsigned char>(c));
    feed(0);
    for (char c : value) feed(static_cast<unsigned char>(c));
    return fmt::format("{}#{:08x}", name, hash);
}

}  // namespace halvern::slack::blocks
