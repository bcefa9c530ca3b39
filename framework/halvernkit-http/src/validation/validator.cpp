/*
 * Applies a rule set to decoded request input, optionally beside a typed record, and gathers
 * failure texts per dotted key on a Validator. Validator::run walks the fields in rule-set order.
 * For each field it finds the raw node by name or alias, takes the value from the typed record, a
 * dotted record path or the raw input, then runs the rules, in place when none waits and as a
 * coroutine otherwise. Unless the field stopped, below and check_entry then descend by its shape
 * into nullable, nested, list, map and constrained parts, re-entering run with a longer prefix for
 * nested rule sets. FailedKeys from an earlier typed pass narrows which rules run for a key.
 */
#include <halvern/str/ascii.hpp>
#include <halvern/validation/validator.hpp>

#include <halvern/http/request.hpp>
#include <halvern/overloaded.hpp>
#include <halvern/validation/evaluator.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace halvern::validation {

namespace {

using decoded::Decoded;
using decoded::DecodedMap;

// "user" and "name" give "user.name"; an empty prefix leaves the key as it is.
std::string join_key(std::string_view prefix, std::string_view key) {
    if (prefix.empty()) return std::string(key);
    return fmt::format("{}.{}", prefix, key);
}

// Accepts canonical non-negative decimals only: "0" and "12" pass, while "", "01" and "-1" do not.
bool is_index(std::string_view text) noexcept {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return str::ascii::is_digit(c); });
}

// The node at a dotted key of a map: maps by name, lists by index.
const Decoded* lookup(const DecodedMap& input, std::string_view key, std::size_t position = SIZE_MAX) {
    // Later segments go through get_dotted one at a time, so "items.0.name" takes "items" from the
    // map, then "0", then "name"; any missing step gives null.
    std::size_t dot = key.find('.');
    std::string_view head = key.substr(0, dot);
    const Decoded* node = nullptr;
    // Input usually lists the fields in the rule set's order: the entry at the field's position first.
    if (position < input.size()) {
        const auto& entry = *(input.begin() + static_cast<std::ptrdiff_t>(position));
        if (entry.first == head) node = &entry.second;
    }
    if (node == nullptr) node = input.find(head);
    while (node != nullptr && dot != std::string_view::npos) {
        key.remove_prefix(dot + 1);
        dot = key.find('.');
        std::array<std::string_view, 1> segment{key.substr(0, dot)};
        node = node->get_dotted(segment);
    }
    return node;
}

// all runs every rule, implicit only the implicit rules and type only the type rules; stopped
// means a rule ended the field's checks.
enum class Selection { all, implicit, type };
enum class Applied { finished, stopped };

// Non-implicit rules skip a field that is absent, null when nullable, or a blank string; the empty
// string counts as blank.
bool skips_value(const FieldContext& context, bool nullable) {
    if (!context.present()) return true;
    if (nullable && context.value().is_null()) return true;
    if (auto text = context.value().as_str()) return is_blank(*text);
    return false;
}

// Whether the selection leaves `rule` out for the field as it stands.
bool passes_over(const rules::Rule& rule, const FieldContext& context, bool nullable, Selection selection,
                 const Validator& validator) {
    // Bail markers are never evaluated themselves. Database rules are skipped once the key already
    // has a failure.
    if (rule.is_bail()) return true;
    if (selection == Selection::implicit && !rule.is_implicit()) return true;
    if (selection == Selection::type && !rule.is_type_rule()) return true;
    if (!rule.is_implicit() && skips_value(context, nullable)) return true;
    return rule.is_database() && validator.has_failures(context.full_key);
}

// Adds a rule's failures; true when the field stops there.
bool record_failures(std::vector<std::string> texts, const rules::Rule& rule, bool bail, const FieldContext& context,
                     Validator& validator) {
    // Every text is added. The field stops when the list holds a bail marker or the rule itself
    // stops the field, and the key is then marked stopped.
    if (texts.empty()) return false;
    for (std::string& text : texts) validator.add_failure(context.full_key, std::move(text));
    if (!bail && !rule.stops_field()) return false;
    validator.add_stopped(context.full_key);
    return true;
}

bool has_bail(const std::vector<rules::Rule>& list) {
    return std::any_of(list.begin(), list.end(), [](const rules::Rule& rule) { return rule.is_bail(); });
}

// A list of rules that need no waiting, checked in place.
Result<Applied> apply_rules_now(const std::vector<rules::Rule>& list, FieldContext& context, bool nullable,
                                Selection selection, Validator& validator) {
    // bail is taken from the whole list up front, so a bail marker placed after a rule still makes
    // that rule's failure stop the field. An evaluation error aborts the run instead of becoming a
    // failure.
    bool bail = has_bail(list);
    for (const rules::Rule& rule : list) {
        if (passes_over(rule, context, nullable, selection, validator)) continue;
        auto texts = evaluate_now(rule, context);
        if (!texts) return std::unexpected(std::move(texts).error());
        if (record_failures(std::move(*texts), rule, bail, context, validator)) return Applied::stopped;
    }
    return Applied::finished;
}

task::Task<Result<Applied>> apply_rules(const std::vector<rules::Rule>& list, FieldContext& context, bool nullable,
                                        Selection selection, Validator& validator) {
    // With no waiting rule, the synchronous path runs and its result is returned from the
    // coroutine.
    if (std::none_of(list.begin(), list.end(), [](const rules::Rule& rule) { return waits(rule); })) {
        co_return apply_rules_now(list, context, nullable, selection, validator);
    }
    bool bail = has_bail(list);
    for (const rules::Rule& rule : list) {
        if (passes_over(rule, context, nullable, selection, validator)) continue;
        Result<std::vector<std::string>> texts = std::vector<std::string>{};
        // Mixed lists keep rule order: waiting rules are awaited and the rest are evaluated in
        // place, each finishing before the next starts.
        if (waits(rule)) {
            auto waited = evaluate(rule, context);
            texts = co_await std::move(waited);
        } else {
            texts = evaluate_now(rule, context);
        }
        if (!texts) co_return std::unexpected(std::move(texts).error());
        if (record_failures(std::move(*texts), rule, bail, context, validator)) co_return Applied::stopped;
    }
    co_return Applied::finished;
}

void set_raw(FieldContext& context, const Decoded* raw, bool typed_text) {
    context.raw = raw;
    if (!typed_text || raw == nullptr || !raw->is_string()) return;
    auto typed = context.value().kind() == FieldValue::Kind::text ? context.value().as_str() : std::nullopt;
    if (typed && *typed != *raw->if_string()) {
        context.prepared = Decoded(std::string(*typed));
        context.raw = &context.prepared;
    }
}

// Holds the rule-set-wide data that each list or map entry's context receives.
struct Level {
    const Rules* rules;
    const FieldValue* record;
    const DecodedMap* input;
    http::request::Request* request;
};

// Declared first because below and check_entry call each other.
task::Task<Result<>> below(const FieldShape& shape, const FieldValue& value, const Decoded* raw, const std::string& key,
                           const messages::Customisation& entry_display, const Level& level, const FailedKeys& failed,
                           Validator& validator);

// The rules of one list or map entry, then what lies below it.
task::Task<Result<>> check_entry(const FieldShape& shape, const FieldValue& value, const Decoded* raw, std::string key,
                                 const messages::Customisation& display, const Level& level, const FailedKeys& failed,
                                 Validator& validator) {
    // Strips every Nullable layer, remembering that one was seen.
    const FieldShape* current = &shape;
    bool nullable = false;
    while (const auto* inner = std::get_if<FieldShape::Nullable>(&current->node)) {
        nullable = true;
        current = inner->inner.get();
    }
    // A null entry under a nullable shape is accepted with no further checks.
    if (nullable && value.is_null()) co_return Result<>{};
    const std::vector<rules::Rule>* list = nullptr;
    if (const auto* leaf = std::get_if<FieldShape::Leaf>(&current->node)) list = &leaf->rules;
    if (const auto* constrained = std::get_if<FieldShape::Constrained>(&current->node)) list = &constrained->rules;
    if (list != nullptr) {
        FieldContext context;
        // Takes the last key segment: "items.3" gives "3". Without a dot, rfind's npos + 1 wraps
        // to 0 and the whole key is kept.
        context.own_key = key.substr(key.rfind('.') + 1);
        context.full_key = key;
        context.borrow_value(value);
        context.input = level.input;
        context.rules = level.rules;
        context.record = level.record;
        context.request_ptr = level.request;
        context.display = &display;
        set_raw(context, raw, true);
        auto applied = co_await apply_rules(*list, context, nullable, Selection::all, validator);
        if (!applied) co_return std::unexpected(std::move(applied).error());
        // A stopped entry is not descended into.
        if (*applied == Applied::stopped) co_return Result<>{};
    }
    if (const auto* constrained = std::get_if<FieldShape::Constrained>(&current->node)) {
        // Deeper levels get an empty display customisation.
        co_return co_await below(*constrained->inner, value, raw, key, {}, level, failed, validator);
    }
    // A leaf has nothing beneath it; any other shape is walked by below.
    if (std::holds_alternative<FieldShape::Leaf>(current->node)) co_return Result<>{};
    co_return co_await below(*current, value, raw, key, {}, level, failed, validator);
}

task::Task<Result<>> below(const FieldShape& shape, const FieldValue& value, const Decoded* raw, const std::string& key,
                           const messages::Customisation& entry_display, const Level& level, const FailedKeys& failed,
                           Validator& validator) {
    if (const auto* nullable = std::get_if<FieldShape::Nullable>(&shape.node)) {
        if (value.is_null()) co_return Result<>{};
        co_return co_await below(*nullable->inner, value, raw, key, entry_display, level, failed, validator);
    }
    // A nested rule set runs with this key as its prefix. Missing or non-map input becomes the
    // shared empty map, so its fields are still checked as absent; the record is passed only when
    // the value is one.
    if (const auto* nested = std::get_if<FieldShape::Nested>(&shape.node)) {
        static const DecodedMap kEmpty;
        const DecodedMap* map = raw != nullptr ? raw->if_map() : nullptr;
        const FieldValue* record = value.as_record() != nullptr ? &value : nullptr;
        co_return co_await validator.run(*nested->rules, record, map != nullptr ? *map : kEmpty, failed, level.request,
                                         key);
    }
    const bool is_list = std::holds_alternative<FieldShape::List>(shape.node);
    if (is_list || std::holds_alternative<FieldShape::Map>(shape.node)) {
        const FieldShape& inner = is_list ? *std::get<FieldShape::List>(shape.node).inner
                                          : *std::get<FieldShape::Map>(shape.node).inner;
        // With no raw input there are no entries to check.
        if (raw == nullptr) co_return Result<>{};
        // A list shape over list input checks each index, preferring the typed entry and falling
        // back to the raw node; checking stops once the validator is full.
        if (const decoded::List* items = raw->if_list(); items != nullptr && is_list) {
            for (std::size_t index = 0; index < items->size(); ++index) {
                if (validator.is_full()) break;
                std::string entry_key = join_key(key, std::to_string(index));
                FieldValue entry_value = value.get_path(std::to_string(index));
                if (entry_value.is_missing()) entry_value = FieldValue::input((*items)[index]);
                auto checked = co_await check_entry(inner, entry_value, &(*items)[index], std::move(entry_key),
                                                    entry_display, level, failed, validator);
                if (!checked) co_return checked;
            }
        } else if (const DecodedMap* map = raw->if_map()) {
            for (const auto& [name, node] : *map) {
                if (validator.is_full()) break;
                if (is_list && !is_index(name)) continue;
                auto checked = co_await check_entry(inner, FieldValue::input(node), &node, join_key(key, name),
                                                    entry_display, level, failed, validator);
                if (!checked) co_return checked;
            }
        }
        co_return Result<>{};
    }
    // A constrained shape reached here runs its own rules through check_entry.
    if (std::holds_alternative<FieldShape::Constrained>(shape.node)) {
        co_return co_await check_entry(shape, value, raw, key, entry_display, level, failed, validator);
    }
    co_return Result<>{};
}

}  // namespace

// Blank means only space, tab, newline, carriage return, vertical tab or NUL; the empty string is
// blank.
bool is_blank(std::string_view text) noexcept {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c == '\v'; };
    return std::all_of(text.begin(), text.end(), blank);
}

// Fails with an internal error naming the rule when validation ran without a request.
Result<http::request::Request*> FieldContext::request(std::string_view rule) const {
    if (request_ptr != nullptr) return request_ptr;
    return std::unexpected(error::Error::internal(
        fmt::format("the `{}` rule needs the request: validate with `Valid` or `request.validate()`", rule)));
}

// Looks up a dotted key from the top of this level's input, without a position hint.
const decoded::Decoded* FieldContext::other_raw(std::string_view key) const {
    if (input == nullptr) return nullptr;
    return lookup(*input, key);
}

// Typed values win and the raw input is the fallback; an empty FieldValue means neither has the
// key.
FieldValue FieldContext::other_value(std::string_view key) const {
    if (record != nullptr) {
        // The record holds a field under its declared name, whichever alias the key uses.
        std::size_t dot = key.find('.');
        std::string_view head = key.substr(0, dot);
        // Only the first segment is mapped: if the rules declare "mail" as "email", then
        // "mail.domain" is read as "email.domain".
        std::string_view declared = rules != nullptr ? rules->declared_name(head) : head;
        FieldValue typed = declared == head || dot == std::string_view::npos
                               ? record->get_path(dot == std::string_view::npos ? declared : key)
                               : record->get_path(fmt::format("{}{}", declared, key.substr(dot)));
        if (!typed.is_missing()) return typed;
    }
    if (const Decoded* node = other_raw(key)) return FieldValue::input(*node);
    return {};
}

std::string FieldContext::label_of(std::string_view key) const {
    if (rules != nullptr) {
        if (auto label = rules->label_of(key)) return *label;
    }
    return messages::attribute_label(join_key(prefix, key));
}

// Joins the labels with " / ", in key order.
std::string FieldContext::labels(const std::vector<std::string>& keys) const {
    std::string out;
    for (const std::string& key : keys) {
        if (!out.empty()) out += " / ";
        out += label_of(key);
    }
    return out;
}

// Finds the sibling named own_key plus "_confirmation" in this level's input, such as
// "password_confirmation"; an aliased field uses its alias name.
const decoded::Decoded* FieldContext::confirmation_value() const {
    if (input == nullptr) return nullptr;
    return input->find(own_key + "_confirmation");
}

std::string FieldContext::render(const messages::RuleMessage& failure) const {
    return failure.render(full_key, display, message_override);
}

bool Validator::has_failures(std::string_view key) const noexcept {
    return std::any_of(failures_.begin(), failures_.end(), [&](const auto& entry) { return entry.first == key; });
}

bool Validator::is_stopped(std::string_view key) const noexcept {
    return std::find(stopped_.begin(), stopped_.end(), key) != stopped_.end();
}

// Keys keep first-failure order, and a text already recorded for the key is not added again.
void Validator::add_failure(std::string_view key, std::string text) {
    auto found = std::find_if(failures_.begin(), failures_.end(), [&](const auto& entry) { return entry.first == key; });
    if (found == failures_.end()) {
        failures_.emplace_back(std::string(key), std::vector<std::string>{std::move(text)});
        return;
    }
    if (std::find(found->second.begin(), found->second.end(), text) == found->second.end()) {
        found->second.push_back(std::move(text));
    }
}

// Empty customisations are ignored; a later one for the same key replaces the earlier one.
void Validator::register_settings(const std::string& key, const messages::Customisation& display) {
    if (!display.empty()) settings_.insert_or_assign(key, display);
}

const messages::Customisation* Validator::settings(std::string_view key) const noexcept {
    auto found = settings_.find(key);
    return found != settings_.end() ? &found->second : nullptr;
}

void Validator::add_alias(std::string key, std::string full_key) { aliases_.insert_or_assign(std::move(key), std::move(full_key)); }

// Rebuilds the key segment by segment, replacing the built prefix whenever it is an alias key, so
// aliases apply at any depth. With "profile.email" mapped to "profile.mail", "profile.email.host"
// resolves to "profile.mail.host".
std::string Validator::resolve_alias(std::string_view key) const {
    std::string built;
    while (true) {
        std::size_t dot = key.find('.');
        if (!built.empty()) built += '.';
        built.append(key.substr(0, dot));
        if (auto found = aliases_.find(built); found != aliases_.end()) built = found->second;
        if (dot == std::string_view::npos) return built;
        key.remove_prefix(dot + 1);
    }
}

task::Task<Result<>> Validator::run(const Rules& rules, const FieldValue* record, const decoded::DecodedMap& input,
                                    const FailedKeys& failed, http::request::Request* request, std::string prefix) {
    std::size_t position = 0;
    const FieldValue::Record* fields = record != nullptr ? record->as_record() : nullptr;
    for (const auto& [rule_key, field] : rules) {
        // position counts every rule entry, skipped ones too, so it matches the field's place in
        // rule order for the lookup and record fast paths.
        std::size_t at = position++;
        // Once the validator is full, the remaining fields are left unchecked.
        if (is_full()) co_return Result<>{};
        // Entry settings without any per-entry rules are a setup error, except for typed
        // collection fields.
        if (field.has_entry_settings() && !field.each_value && field.source != FieldRules::Source::each &&
            !(field.source == FieldRules::Source::typed && field.shape().is_collection())) {
            co_return std::unexpected(error::Error::internal(
                fmt::format("the `{}` field has list entry settings but no `each` or `each_value` rules", rule_key)));
        }
        FieldContext context;
        context.own_key = rule_key;
        // If the rule key is absent, the aliases are tried in order and the first one found names
        // the field, so failures are reported under the alias.
        const Decoded* raw = lookup(input, rule_key, at);
        if (raw == nullptr) {
            for (const std::string& alias : field.aliases) {
                if ((raw = lookup(input, alias)) != nullptr) {
                    context.own_key = alias;
                    break;
                }
            }
        }
        const bool aliased = context.own_key != rule_key;
        context.full_key = join_key(prefix, context.own_key);
        // The rule-set key is mapped to the alias key, so resolve_alias can find failures by the
        // declared name.
        const std::string rule_set_key = aliased ? join_key(prefix, rule_key) : std::string();
        if (aliased) add_alias(rule_set_key, context.full_key);
        register_settings(context.full_key, field.display);

        context.prefix = prefix;
        context.input = &input;
        context.rules = &rules;
        context.record = record;
        context.request_ptr = request;
        context.display = &field.display;
        const RecordField* typed = nullptr;
        // The typed value is found by position first, then by name. A dotted rule key is read as a
        // record path, and the raw input is the last source; with none of these the field stays
        // absent.
        if (fields != nullptr && at < fields->size() && (*fields)[at].name == rule_key) {
            typed = &(*fields)[at];
        } else if (record != nullptr) {
            typed = record->field(rule_key);
        }
        if (typed != nullptr) {
            context.borrow_value(typed->value);
            // Optional typed fields treat null as absent.
            context.null_is_absent = typed->optional;
            context.matcher = typed->matcher;
        } else if (FieldValue found = record != nullptr && rule_key.find('.') != std::string::npos
                                          ? record->get_path(rule_key)
                                          : FieldValue();
                   !found.is_missing()) {
            context.set_value(std::move(found));
        } else if (raw != nullptr) {
            context.set_value(FieldValue::input(*raw));
        }
        Selection selection = Selection::all;
        // A key marked by an earlier pass, under its full or rule-set key, narrows the rules. A
        // true mark runs type rules on the raw input value. A false mark runs implicit rules on
        // null when input exists and on an absent value otherwise. raw is then left untouched.
        auto mark = failed.empty() ? failed.end() : failed.find(context.full_key);
        if (mark == failed.end() && !failed.empty() && aliased) mark = failed.find(rule_set_key);
        if (mark != failed.end()) {
            selection = mark->second ? Selection::type : Selection::implicit;
            if (mark->second) {
                context.set_value(raw != nullptr ? FieldValue::input(*raw) : FieldValue());
            } else {
                context.set_value(raw != nullptr ? FieldValue::null() : FieldValue());
            }
            set_raw(context, raw, false);
        } else {
            set_raw(context, raw, true);
        }
        // sometimes fields are skipped entirely when absent.
        if (field.sometimes && !context.present()) continue;
        const bool waiting = std::any_of(field.rules.begin(), field.rules.end(), [](const rules::Rule& rule) { return waits(rule); });
        Result<Applied> applied = Applied::finished;
        if (waiting) {
            auto pending = apply_rules(field.rules, context, field.nullable, selection, *this);
            applied = co_await std::move(pending);
        } else {
            applied = apply_rules_now(field.rules, context, field.nullable, selection, *this);
        }
        if (!applied) co_return std::unexpected(std::move(applied).error());
        // There is no descent after narrowed or stopped rules, for an absent value, or for null on
        // a nullable field.
        if (selection != Selection::all || *applied == Applied::stopped || !context.present()) continue;
        if (field.nullable && context.value().is_null()) continue;
        std::optional<FieldShape> shape;
        // A dotted rule key holding a record descends only through each_value rules, as a list of
        // leaves; other fields use their declared shape.
        if (rule_key.find('.') != std::string::npos && context.value().as_record() != nullptr) {
            if (field.each_value) shape = FieldShape{FieldShape::List{std::make_shared<const FieldShape>(FieldShape{FieldShape::Leaf{*field.each_value}})}};
        } else {
            shape = field_shape(field);
        }
        if (!shape) continue;
        Level level{&rules, record, &input, request};
        auto checked = co_await below(*shape, context.value(), raw, context.full_key, field.entry_display, level, failed, *this);
        if (!checked) co_return checked;
    }
    co_return Result<>{};
}

// Runs at the root with an empty prefix and returns the Validator only when no evaluation error
// occurred.
task::Task<Result<Validator>> validate(const Rules& rules, const FieldValue* record, const decoded::DecodedMap& input,
                                       const FailedKeys& failed, http::request::Request* request) {
    Validator validator;
    auto ran = co_await validator.run(rules, record, input, failed, request, std::string());
    if (!ran) co_return std::unexpected(std::move(ran).error());
    co_return validator;
}

}  // namespace halvern::validation
