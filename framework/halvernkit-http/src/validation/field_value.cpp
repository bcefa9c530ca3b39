#include <halvern/validation/field_value.hpp>

#include <halvern/http/upload.hpp>
#include <halvern/overloaded.hpp>
#include <halvern/validation/messages.hpp>

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace halvern::validation {

namespace {

using decoded::Decoded;

std::optional<bool> boolean_word(std::string_view text) noexcept {
    if (text == "1" || text == "true" || text == "on" || text == "yes") return true;
    if (text == "0" || text == "false" || text == "off" || text == "no") return false;
    return std::nullopt;
}

std::optional<bool> node_bool(const Decoded& node) {
    if (const bool* value = node.if_bool()) return *value;
    if (const json::Number* number = node.if_number()) {
        auto whole = number->to_int64();
        if (whole == 0) return false;
        if (whole == 1) return true;
        return std::nullopt;
    }
    if (const std::string* text = node.if_string()) return boolean_word(*text);
    return std::nullopt;
}

}  // namespace

bool FieldValue::is_null() const noexcept {
    if (kind() == Kind::null) return true;
    if (const auto* value = std::get_if<json::Value>(&data_)) return value->is_null();
    if (const auto* node = as_input()) return node->is_null();
    return false;
}

bool FieldValue::is_numeric() const noexcept {
    Kind k = kind();
    return k == Kind::integer || k == Kind::unsigned_integer || k == Kind::floating || k == Kind::decimal;
}

bool FieldValue::is_text() const noexcept { return as_str().has_value(); }

std::optional<std::string_view> FieldValue::as_str() const noexcept {
    if (const auto* text = std::get_if<std::string>(&data_)) return std::string_view(*text);
    if (const auto* value = std::get_if<json::Value>(&data_)) {
        if (const std::string* text = value->if_string()) return std::string_view(*text);
    }
    if (const auto* node = as_input()) return node->string_value();
    return std::nullopt;
}

std::optional<numeric::Numeric> FieldValue::numeric() const {
    using numeric::Numeric;
    return std::visit(Overloaded{
                          [](std::int64_t value) { return Numeric::parse(std::to_string(value)); },
                          [](std::uint64_t value) { return Numeric::parse(std::to_string(value)); },
                          [](double value) { return Numeric::from_double(value); },
                          [](const ::halvern::numeric::Decimal& value) { return Numeric::parse(value.text()); },
                          [](const std::string& value) { return Numeric::parse(value); },
                          [](const json::Value& value) -> std::optional<Numeric> {
                              if (const json::Number* number = value.if_number()) return Numeric::parse(number->text());
                              if (const std::string* text = value.if_string()) return Numeric::parse(*text);
                              return std::nullopt;
                          },
                          [](const Decoded* node) { return Numeric::from_decoded(*node); },
                          [](const auto&) -> std::optional<Numeric> { return std::nullopt; },
                      },
                      data_);
}

std::optional<std::string> FieldValue::rule_text() const {
    if (auto text = as_str()) return std::string(*text);
    if (is_numeric()) {
        if (auto reading = numeric()) return reading->plain();
        return std::nullopt;
    }
    const json::Number* number = nullptr;
    if (const auto* value = std::get_if<json::Value>(&data_)) number = value->if_number();
    if (const auto* node = as_input()) number = node->if_number();
    if (number != nullptr) {
        if (auto reading = numeric::Numeric::parse(number->text())) return reading->plain();
    }
    return std::nullopt;
}

std::optional<bool> FieldValue::as_bool() const {
    if (const bool* value = std::get_if<bool>(&data_)) return *value;
    if (const auto* value = std::get_if<std::int64_t>(&data_)) {
        if (*value == 0 || *value == 1) return *value == 1;
        return std::nullopt;
    }
    if (const auto* value = std::get_if<std::uint64_t>(&data_)) {
        if (*value <= 1) return *value == 1;
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&data_)) return boolean_word(*text);
    if (const auto* value = std::get_if<json::Value>(&data_)) return node_bool(Decoded::from_json(*value));
    if (const auto* node = as_input()) return node_bool(*node);
    return std::nullopt;
}

decoded::File FieldValue::as_upload() const noexcept {
    if (const auto* file = std::get_if<decoded::File>(&data_)) return *file;
    if (const auto* node = as_input()) return node->as_file();
    return nullptr;
}

const Decoded* FieldValue::as_input() const noexcept {
    if (const auto* node = std::get_if<const Decoded*>(&data_)) return *node;
    return nullptr;
}

const RecordField* FieldValue::field(std::string_view name) const noexcept {
    const Record* record = as_record();
    if (record == nullptr) return nullptr;
    for (const RecordField& entry : *record) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

FieldValue FieldValue::get_path(std::string_view path) const {
    const FieldValue* current = this;
    FieldValue holder;
    while (true) {
        std::size_t dot = path.find('.');
        std::string_view segment = path.substr(0, dot);
        FieldValue next;
        if (const RecordField* entry = current->field(segment)) {
            next = entry->value;
        } else if (const auto* items = std::get_if<List>(&current->data_)) {
            std::size_t index = 0;
            auto [end, error] = std::from_chars(segment.data(), segment.data() + segment.size(), index);
            if (error != std::errc() || end != segment.data() + segment.size() || index >= items->size()) return {};
            next = (*items)[index];
        } else if (const Decoded* node = current->as_input()) {
            std::array<std::string_view, 1> segments{segment};
            const Decoded* child = node->get_dotted(segments);
            if (child == nullptr) return {};
            next = FieldValue::input(*child);
        } else {
            return {};
        }
        if (dot == std::string_view::npos) return next;
        holder = std::move(next);
        current = &holder;
        path.remove_prefix(dot + 1);
    }
}

bool FieldValue::matches_text(std::string_view text) const {
    switch (kind()) {
        case Kind::missing: return false;
        case Kind::null: return text.empty();
        case Kind::boolean: return boolean_word(text) == std::get<bool>(data_);
        case Kind::integer:
        case Kind::unsigned_integer:
        case Kind::decimal: {
            auto reading = numeric::Numeric::parse(text);
            return reading && reading == numeric();
        }
        case Kind::floating: {
            auto reading = numeric::Numeric::parse(text);
            return reading && reading == numeric();
        }
        case Kind::text: return std::get<std::string>(data_) == text;
        case Kind::json:
        case Kind::input: {
            std::optional<Decoded> converted;
            const Decoded* node = as_input();
            if (node == nullptr) {
                converted = Decoded::from_json(std::get<json::Value>(data_));
                node = &*converted;
            }
            if (node->is_null()) return text.empty();
            if (const bool* value = node->if_bool()) return *value ? text == "1" : text.empty();
            if (const json::Number* number = node->if_number()) {
                bool floating = number->text().find_first_of(".eE") != std::string::npos;
                if (floating) {
                    if (auto value = number->to_double()) return messages::format_number(*value) == text;
                    return false;
                }
                return number->text() == text;
            }
            if (const std::string* value = node->if_string()) return *value == text;
            return false;
        }
        default: return false;
    }
}

namespace {

bool node_matches_json(const Decoded& node, const json::Value& value) {
    if (value.is_null()) return node.is_null();
    if (const bool* flag = value.if_bool()) return node_bool(node) == *flag;
    if (const json::Number* number = value.if_number()) {
        auto expected = numeric::Numeric::parse(number->text());
        auto actual = numeric::Numeric::from_decoded(node);
        return expected && actual && *expected == *actual;
    }
    if (const std::string* text = value.if_string()) return node.if_string() != nullptr && *node.if_string() == *text;
    return Decoded::from_json(value) == node;
}

}  // namespace

bool FieldValue::matches_json(const json::Value& value) const {
    if (const Decoded* node = as_input()) return node_matches_json(*node, value);
    if (const auto* own = std::get_if<json::Value>(&data_)) return node_matches_json(Decoded::from_json(*own), value);
    if (value.is_null()) return is_null() || is_missing();
    if (const bool* flag = value.if_bool()) return as_bool() == *flag;
    if (const json::Number* number = value.if_number()) {
        if (const bool* own = std::get_if<bool>(&data_)) return number->text() == (*own ? "1" : "0");
        if (kind() == Kind::missing || kind() == Kind::null || kind() == Kind::upload || kind() == Kind::record ||
            kind() == Kind::list) {
            return false;
        }
        auto expected = numeric::Numeric::parse(number->text());
        return expected && numeric() == expected;
    }
    if (const std::string* text = value.if_string()) {
        if (const bool* own = std::get_if<bool>(&data_)) return boolean_word(*text) == *own;
        if (is_numeric() || kind() == Kind::text) return matches_text(*text);
        return false;
    }
    if (const json::Array* items = value.if_array()) {
        const auto* list = std::get_if<List>(&data_);
        if (list == nullptr || list->size() != items->size()) return false;
        for (std::size_t i = 0; i < list->size(); ++i) {
            if (!(*list)[i].matches_json((*items)[i])) return false;
        }
        return true;
    }
    if (const json::Object* object = value.if_object()) {
        const Record* record = as_record();
        if (record == nullptr) return false;
        static const json::Value kNull;
        for (const RecordField& entry : *record) {
            const json::Value* member = object->find(entry.name);
            if (!entry.value.matches_json(member != nullptr ? *member : kNull)) return false;
        }
        return true;
    }
    return false;
}

bool FieldValue::loose_eq(const Decoded& node) const {
    if (const auto* text = std::get_if<std::string>(&data_)) {
        const std::string* other = node.if_string();
        return other != nullptr && *other == *text;
    }
    if (const auto* value = std::get_if<json::Value>(&data_)) return Decoded::from_json(*value) == node;
    if (const Decoded* own = as_input()) return *own == node;
    if (node.is_file()) return as_upload() != nullptr && as_upload() == node.as_file();
    auto converted = node.to_json();
    if (!converted) return false;
    auto own = to_decoded();
    return own && *own == Decoded::from_json(*converted);
}

std::string FieldValue::display() const {
    return std::visit(Overloaded{
                          [](const Missing&) { return std::string("empty"); },
                          [](const Null&) { return std::string("empty"); },
                          [](bool value) { return std::string(value ? "true" : "false"); },
                          [](std::int64_t value) { return std::to_string(value); },
                          [](std::uint64_t value) { return std::to_string(value); },
                          [](double value) { return messages::format_number(value); },
                          [](const ::halvern::numeric::Decimal& value) { return value.text(); },
                          [](const std::string& value) { return value; },
                          [](const decoded::File& file) { return file ? std::string(file->name()) : std::string(); },
                          [](const json::Value& value) { return messages::display_value(Decoded::from_json(value)); },
                          [](const Record&) { return std::string("array"); },
                          [](const List&) { return std::string("array"); },
                          [](const Decoded* node) { return messages::display_value(*node); },
                      },
                      data_);
}

std::optional<Decoded> FieldValue::to_decoded() const {
    return std::visit(Overloaded{
                          [](const Missing&) -> std::optional<Decoded> { return std::nullopt; },
                          [](const Null&) -> std::optional<Decoded> { return Decoded(); },
                          [](bool value) -> std::optional<Decoded> { return Decoded(value); },
                          [](std::int64_t value) -> std::optional<Decoded> { return Decoded(json::Number::from(value)); },
                          [](std::uint64_t value) -> std::optional<Decoded> { return Decoded(json::Number::from(value)); },
                          [](double value) -> std::optional<Decoded> {
                              if (auto number = json::Number::from(value)) return Decoded(std::move(*number));
                              return Decoded();
                          },
                          [](const ::halvern::numeric::Decimal& value) -> std::optional<Decoded> {
                              return Decoded(std::string(value.text()));
                          },
                          [](const std::string& value) -> std::optional<Decoded> { return Decoded(value); },
                          [](const decoded::File& file) -> std::optional<Decoded> { return Decoded(file); },
                          [](const json::Value& value) -> std::optional<Decoded> { return Decoded::from_json(value); },
                          [](const Record& fields) -> std::optional<Decoded> {
                              decoded::DecodedMap map;
                              for (const RecordField& entry : fields) {
                                  if (auto value = entry.value.to_decoded()) map.insert(entry.name, std::move(*value));
                              }
                              return Decoded(std::move(map));
                          },
                          [](const List& items) -> std::optional<Decoded> {
                              decoded::List list;
                              for (const FieldValue& item : items) list.push_back(item.to_decoded().value_or(Decoded()));
                              return Decoded(std::move(list));
                          },
                          [](const Decoded* node) -> std::optional<Decoded> { return *node; },
                      },
                      data_);
}

bool operator==(const FieldValue& a, const FieldValue& b) {
    if (a.is_numeric() && b.is_numeric()) {
        if (a.kind() == b.kind()) return a.data_ == b.data_;
        auto left = a.numeric();
        auto right = b.numeric();
        return left && right && *left == *right;
    }
    using Kind = FieldValue::Kind;
    if (a.kind() == Kind::null || b.kind() == Kind::null) return a.is_null() && b.is_null();
    if (a.kind() == Kind::input && b.kind() == Kind::input) return *a.as_input() == *b.as_input();
    if (a.kind() == Kind::json && b.kind() == Kind::json) {
        return Decoded::from_json(std::get<json::Value>(a.data_)) == Decoded::from_json(std::get<json::Value>(b.data_));
    }
    if (a.kind() != b.kind()) return false;
    if (a.kind() == Kind::record) {
        const auto& left = std::get<FieldValue::Record>(a.data_);
        const auto& right = std::get<FieldValue::Record>(b.data_);
        if (left.size() != right.size()) return false;
        for (const RecordField& entry : left) {
            const RecordField* other = b.field(entry.name);
            if (other == nullptr || !(other->value == entry.value)) return false;
        }
        return true;
    }
    return a.data_ == b.data_;
}

}  // namespace halvern::validation
