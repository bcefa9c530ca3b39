/*
 * Checks the presence rules: whether a field must, may or must not be there, on its own, beside
 * named fields, or depending on another field's acceptance or value. "Present" means the key is in
 * the input. "Filled" further needs a non-null value that isn't blank text or an empty list, map
 * or record. Other fields are judged by their raw decoded input in `other_filled`, while this
 * field goes through its `FieldValue`. Each check returns nothing when the rule holds, or a
 * `RuleMessage` named after the kind.
 */
#include "validation/checks/presence.hpp"

#include <halvern/validation/validator.hpp>

#include <algorithm>

namespace halvern::validation::checks {

namespace {

using messages::RuleMessage;
using rules::RuleKind;

// A field missing from the raw input or null is not filled, and neither is blank text or an empty
// list or map. Any other value, such as a number or a boolean, counts as filled.
bool other_filled(const FieldContext& context, std::string_view key) {
    const decoded::Decoded* raw = context.other_raw(key);
    if (raw == nullptr || raw->is_null()) return false;
    if (auto text = raw->string_value()) return !is_blank(*text);
    if (const auto* list = raw->if_list()) return !list->empty();
    if (const auto* map = raw->if_map()) return !map->empty();
    return true;
}

// The message when the field isn't filled.
Outcome unless_filled(const FieldContext& context, RuleMessage message) {
    // Shared by the `required_*` kinds once their condition applies: they then need this field
    // filled.
    if (is_filled(context)) return std::nullopt;
    return message;
}

}  // namespace

// An absent key is never filled. Text is tested before the decoded list or map and before a
// record, and values such as 0 or false count as filled.
bool is_filled(const FieldContext& context) {
    if (!context.present()) return false;
    const FieldValue& value = context.value();
    if (value.is_missing() || value.is_null()) return false;
    if (auto text = value.as_str()) return !is_blank(*text);
    if (const decoded::Decoded* node = value.as_input()) {
        if (const auto* list = node->if_list()) return !list->empty();
        if (const auto* map = node->if_map()) return !map->empty();
    }
    if (const auto* record = value.as_record()) return !record->empty();
    return true;
}

Outcome check_presence(const FieldContext& context, RuleKind kind) {
    std::string_view key = kind_name(kind);
    bool holds = false;
    if (kind == RuleKind::required) {
        holds = is_filled(context);
    } else if (kind == RuleKind::filled) {
        // `filled` lets an absent field pass and only demands content from a present one.
        holds = !context.present() || is_filled(context);
    } else if (kind == RuleKind::present) {
        holds = context.present();
    } else if (kind == RuleKind::missing) {
        holds = !context.present();
    } else if (kind == RuleKind::prohibited) {
        // `prohibited` passes when the field is absent or empty.
        holds = !is_filled(context);
    } else {
        // The remaining kinds are `accepted` and `declined`: the field's boolean reading must
        // equal the wanted one, and an absent field fails both.
        bool wanted = kind == RuleKind::accepted;
        holds = context.present() && context.value().as_bool() == wanted;
    }
    if (holds) return std::nullopt;
    return RuleMessage::rule(key);
}

Outcome check_beside(const FieldContext& context, RuleKind kind, const rules::parameters::Texts& others) {
    const std::vector<std::string>& names = others.values;
    std::string_view key = kind_name(kind);
    if (kind == RuleKind::prohibits) {
        // `prohibits` only fails when this field is filled and at least one named field is filled
        // too.
        if (!is_filled(context)) return std::nullopt;
        bool any = std::any_of(names.begin(), names.end(), [&](const std::string& other) { return other_filled(context, other); });
        if (!any) return std::nullopt;
        return RuleMessage::rule("prohibits").with("other", context.labels(names));
    }
    if (kind == RuleKind::required_with || kind == RuleKind::required_with_all || kind == RuleKind::required_without ||
        kind == RuleKind::required_without_all) {
        std::size_t filled = static_cast<std::size_t>(std::count_if(
            names.begin(), names.end(), [&](const std::string& other) { return other_filled(context, other); }));
        // With names a and b and only a filled, `required_with` applies (1 > 0) and
        // `required_without` applies (1 < 2). `required_with_all` and `required_without_all`
        // don't.
        bool applies = kind == RuleKind::required_with       ? filled > 0
                       : kind == RuleKind::required_with_all ? filled == names.size()
                       : kind == RuleKind::required_without  ? filled < names.size()
                                                             : filled == 0;
        if (!applies) return std::nullopt;
        return unless_filled(context, RuleMessage::rule(key).with("values", context.labels(names)));
    }
    // present_with, present_with_all, missing_with, missing_with_all.
    std::size_t present = static_cast<std::size_t>(std::count_if(
        names.begin(), names.end(), [&](const std::string& other) { return context.other_present(other); }));
    // These kinds count the named fields' presence, not whether they are filled.
    bool all = kind == RuleKind::present_with_all || kind == RuleKind::missing_with_all;
    bool applies = all ? present == names.size() : present > 0;
    bool wants_present = kind == RuleKind::present_with || kind == RuleKind::present_with_all;
    // The rule passes when it doesn't apply or when this field's presence already matches what the
    // kind wants: present for the `present_*` kinds, absent for the `missing_*` ones.
    if (!applies || context.present() == wants_present) return std::nullopt;
    return RuleMessage::rule(key).with("values", context.labels(names));
}

Outcome check_if_accepted(const FieldContext& context, RuleKind kind, const rules::parameters::Other& other) {
    // True for the `*_if_accepted` kinds and false for `*_if_declined`; when the other field's
    // boolean reading differs, the rule doesn't apply.
    bool wanted = kind == RuleKind::required_if_accepted || kind == RuleKind::prohibited_if_accepted;
    if (context.other_value(other.field).as_bool() != wanted) return std::nullopt;
    RuleMessage message = RuleMessage::rule(kind_name(kind)).with("other", context.label_of(other.field));
    if (kind == RuleKind::required_if_accepted || kind == RuleKind::required_if_declined) {
        return unless_filled(context, std::move(message));
    }
    // The prohibited kinds fail only when this field is filled.
    if (!is_filled(context)) return std::nullopt;
    return message;
}

Outcome check_if_value(const FieldContext& context, RuleKind kind, const rules::parameters::OtherValue& other) {
    std::string_view key = kind_name(kind);
    bool unless = kind == RuleKind::required_unless || kind == RuleKind::present_unless ||
                  kind == RuleKind::missing_unless || kind == RuleKind::prohibited_unless;
    if (unless) {
        // The `*_unless` kinds are switched off as soon as the other field equals the given value.
        if (context.other_value(other.field).matches_json(other.value)) return std::nullopt;
        bool fails = kind == RuleKind::required_unless  ? !is_filled(context)
                     : kind == RuleKind::present_unless ? !context.present()
                     : kind == RuleKind::missing_unless ? context.present()
                                                        : is_filled(context);
        if (!fails) return std::nullopt;
        // `required_unless` and `prohibited_unless` put the value under "values", the others under
        // "value".
        bool plural = kind == RuleKind::required_unless || kind == RuleKind::prohibited_unless;
        return RuleMessage::rule(key)
            .with("other", context.label_of(other.field))
            .with(plural ? "values" : "value", messages::display_value(decoded::Decoded::from_json(other.value)));
    }
    FieldValue compared = context.other_value(other.field);
    if (kind == RuleKind::required_if) {
        // `required_if` also needs the other field present: an absent other field skips the rule
        // even when its value would match.
        if (is_filled(context) || !context.other_present(other.field) || !compared.matches_json(other.value)) {
            return std::nullopt;
        }
    } else if (!compared.matches_json(other.value)) {
        return std::nullopt;
    }
    // A `required_if` that reaches this point always fails, since a filled field returned above.
    // The last branch is the prohibited kind, which fails when the field is filled.
    bool fails = kind == RuleKind::required_if     ? true
                 : kind == RuleKind::accepted_if   ? !(context.present() && context.value().as_bool() == true)
                 : kind == RuleKind::declined_if   ? !(context.present() && context.value().as_bool() == false)
                 : kind == RuleKind::present_if    ? !context.present()
                 : kind == RuleKind::missing_if    ? context.present()
                                                   : is_filled(context);
    if (!fails) return std::nullopt;
    return RuleMessage::rule(key).with("other", context.label_of(other.field)).with("value", compared.display());
}

}  // namespace halvern::validation::checks
