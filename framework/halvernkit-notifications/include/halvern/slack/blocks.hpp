#pragma once

#include <halvern/json/value.hpp>
#include <halvern/slack/text.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The Block Kit blocks, elements and composition objects a Slack message holds, each written as
// the JSON object Slack reads, members in a fixed order and absent optionals left out. Writing
// never fails and limits no length or count.
namespace halvern::slack::blocks {

/// An image: {"type": "image", "image_url", "alt_text"}.
struct ImageElement {
    std::string image_url;
    std::string alt_text;

    [[nodiscard]] json::Value to_json() const;
    friend bool operator==(const ImageElement&, const ImageElement&) = default;
};

/// An element of a context block: an image or a text object.
using ContextElement = std::variant<ImageElement, text::Text>;

/// What an interactive element stands for: a name, and a value (the empty text where the JSON
/// needs one and there is none).
struct Action {
    std::string name;
    std::optional<std::string> value;

    friend bool operator==(const Action&, const Action&) = default;
};

/// A confirmation dialog; all four texts are written as plain text objects.
struct Confirm {
    std::string title;
    std::string text;
    std::string confirm;
    std::string deny;

    [[nodiscard]] json::Value to_json() const;
    friend bool operator==(const Confirm&, const Confirm&) = default;
};

/// A button's link: the button opens `url` and sends no action.
struct Link {
    std::string url;

    friend bool operator==(const Link&, const Link&) = default;
};

/// What a button does: an action, or a link it opens.
using ButtonTarget = std::variant<Action, Link>;

/// A button: an action or a link, an optional style and an optional confirmation dialog.
struct Button {
    std::string text;
    ButtonTarget target;
    std::optional<std::string> style;
    std::optional<Confirm> confirm;

    friend bool operator==(const Button&, const Button&) = default;
};

/// One option of a select or an overflow menu: {"text": plain(label), "value"}.
struct SelectOption {
    std::string label;
    std::optional<std::string> value;

    friend bool operator==(const SelectOption&, const SelectOption&) = default;
};

/// A static select or an overflow menu of fixed options.
struct Select {
    enum class Kind { static_select, overflow };

    Kind kind = Kind::static_select;
    std::string name;
    std::vector<SelectOption> options;
    std::optional<std::string> placeholder;

    friend bool operator==(const Select&, const Select&) = default;
};

/// A select whose options Slack fills: users or conversations.
struct PickerSelect {
    enum class Kind { users_select, conversations_select };

    Kind kind = Kind::users_select;
    Action action;
    std::string placeholder;

    friend bool operator==(const PickerSelect&, const PickerSelect&) = default;
};

/// The interactive element of a section's accessory or of an actions block.
class Element {
public:
    using Value = std::variant<Button, Select, PickerSelect, ImageElement>;

    Element(Button button) : value_(std::move(button)) {}            // NOLINT: converts
    Element(Select select) : value_(std::move(select)) {}            // NOLINT: converts
    Element(PickerSelect picker) : value_(std::move(picker)) {}      // NOLINT: converts
    Element(ImageElement image) : value_(std::move(image)) {}        // NOLINT: converts

    [[nodiscard]] const Value& value() const noexcept { return value_; }
    /// The element's JSON; its action id is made afresh each time, never stored.
    [[nodiscard]] json::Value to_json() const;

    friend bool operator==(const Element&, const Element&) = default;

private:
    Value value_;
};

/// A heading, always plain text.
struct Header {
    std::string text;

    friend bool operator==(const Header&, const Header&) = default;
};

/// A text, fields side by side and an accessory, each written only when present.
struct Section {
    std::optional<text::Text> text;
    std::vector<text::Text> fields;
    std::optional<Element> accessory;

    friend bool operator==(const Section&, const Section&) = default;
};

/// A rule between blocks.
struct Divider {
    friend bool operator==(const Divider&, const Divider&) = default;
};

/// An image block, with an optional title.
struct Image {
    ImageElement image;
    std::optional<std::string> title;

    friend bool operator==(const Image&, const Image&) = default;
};

/// Small images and texts in a row.
struct Context {
    std::vector<ContextElement> elements;

    friend bool operator==(const Context&, const Context&) = default;
};

/// A row of interactive elements.
struct Actions {
    std::vector<Element> elements;

    friend bool operator==(const Actions&, const Actions&) = default;
};

/// A block kept as the JSON it was read from, written back unchanged.
struct Raw {
    json::Value value;

    friend bool operator==(const Raw&, const Raw&) = default;
};

/// One layout block of a message.
class Block {
public:
    using Value = std::variant<Header, Section, Divider, Image, Context, Actions, Raw>;

    Block(Header header) : value_(std::move(header)) {}      // NOLINT: converts
    Block(Section section) : value_(std::move(section)) {}   // NOLINT: converts
    Block(Divider divider) : value_(divider) {}              // NOLINT: converts
    Block(Image image) : value_(std::move(image)) {}         // NOLINT: converts
    Block(Context context) : value_(std::move(context)) {}   // NOLINT: converts
    Block(Actions actions) : value_(std::move(actions)) {}   // NOLINT: converts
    Block(Raw raw) : value_(std::move(raw)) {}               // NOLINT: converts

    [[nodiscard]] const Value& value() const noexcept { return value_; }
    [[nodiscard]] json::Value to_json() const;

    friend bool operator==(const Block&, const Block&) = default;

private:
    Value value_;
};

/// `name`, "#" and the 32-bit FNV-1a hash, as eight lower-case hexadecimal digits, of `kind`'s
/// bytes, one zero byte and `value`'s bytes. Stable across processes and runs.
[[nodiscard]] std::string hashed_action_id(std::string_view name, std::string_view kind, std::string_view value);

}  // namespace halvern::slack::blocks
