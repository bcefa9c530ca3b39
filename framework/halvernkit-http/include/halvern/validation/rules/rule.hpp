#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/value.hpp>
#include <halvern/task/task.hpp>
#include <halvern/validation/decoded.hpp>
#include <halvern/validation/messages.hpp>
#include <halvern/validation/numeric.hpp>
#include <halvern/validation/passwords.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvern::validation {
class FieldContext;
}

// One rule value: its kind with the kind's parameters, and an optional custom failure text.
namespace halvern::validation::rules {

enum class RuleKind : std::uint8_t {
    bail, custom, required, filled, present, missing, prohibited, accepted, declined, prohibits,
    required_if, accepted_if, declined_if, present_if, missing_if, prohibited_if, required_unless,
    present_unless, missing_unless, prohibited_unless, required_if_accepted, required_if_declined,
    prohibited_if_accepted, prohibited_if_declined, required_with, required_with_all, required_without,
    required_without_all, present_with, present_with_all, missing_with, missing_with_all, text_value,
    string, password_string, type_check, min_length, max_length, ascii, alpha, alpha_num, alpha_dash,
    lowercase, uppercase, email, url, hex_color, ip, ipv4, ipv6, mac_address, json, uuid, ulid, regex,
    not_regex, base64, digits, digits_between, min_digits, max_digits, one_of, not_one_of, starts_with,
    doesnt_start_with, ends_with, doesnt_end_with, same, different, confirmed, current_password,
    password, database, min_value, max_value, between, gt, gte, lt, lte, decimal, decimal_between,
    multiple_of, date, datetime, timezone, date_format, date_equals, after, after_or_equal, after_today,
    today_or_after, before_today, today_or_before, before, before_or_equal, min_items, max_items, list,
    allowed_keys, required_keys, contains, doesnt_contain, distinct, file, image, mimes, extensions,
    min_kilobytes, max_kilobytes,
};
inline constexpr std::size_t kRuleKindCount = 110;
static_assert(static_cast<std::size_t>(RuleKind::max_kilobytes) + 1 == kRuleKindCount);

/// The kind's name, which is also its message key for most kinds.
[[nodiscard]] std::string_view kind_name(RuleKind kind) noexcept;

/// What a custom rule object answers: no failure, one failure text, or an error.
using CustomOutcome = Result<std::optional<std::string>>;

/// An application's rule object.
class CustomRule {
public:
    virtual ~CustomRule() = default;
    [[nodiscard]] virtual task::Task<CustomOutcome> check(const FieldContext& context) const = 0;
    /// Whether the rule runs for absent, null and blank fields too.
    [[nodiscard]] virtual bool implicit() const noexcept { return false; }
};

/// A rule object that looks the value up in a database.
class DatabaseRule {
public:
    virtual ~DatabaseRule() = default;
    [[nodiscard]] virtual std::string describe() const = 0;
    [[nodiscard]] virtual task::Task<Result<std::optional<messages::RuleMessage>>> check(
        const FieldContext& context) const = 0;
};

/// A compiled regular expression, shared by the copies of a rule.
struct Pattern;

class Rule;

/// The parameters of each class of kinds; a rule holds its own kind's class.
namespace parameters {

/// The kinds that take nothing.
struct None {};
/// A count: the characters, digits, items, kilobytes or decimal places a kind allows.
struct Count {
    std::uint64_t value = 0;
};
/// The bounds of a count: `digits_between`, `decimal_between`.
struct CountRange {
    std::uint64_t min = 0;
    std::uint64_t max = 0;
};
/// The texts a kind names: choices, affixes, schemes, formats, types, keys or other fields.
struct Texts {
    std::vector<std::string> values;
};
/// Another field of the input, by its key.
struct Other {
    std::string field;
};
/// Another field and the value it is compared with (`required_if` and its relatives).
struct OtherValue {
    std::string field;
    json::Value value;
};
/// A numeric limit: `min_value`, `max_value`, `multiple_of`.
struct Limit {
    numeric::NumericLimit value;
};
/// The bounds of `between`.
struct LimitRange {
    numeric::NumericLimit min;
    numeric::NumericLimit max;
};
/// The compiled pattern of `regex` and `not_regex`.
struct Regex {
    std::shared_ptr<const Pattern> pattern;
};
/// The version a `uuid` must have, when it names one.
struct Uuid {
    std::optional<std::uint8_t> version;
};
/// The policy of `password`; none for the application's default.
struct Password {
    std::optional<passwords::PasswordRule> policy;
};
/// The application's rule object of `custom`.
struct Custom {
    std::shared_ptr<const CustomRule> object;
};
/// The rule object of `database`.
struct Database {
    std::shared_ptr<const DatabaseRule> object;
};
/// The rule `type_check` stands for.
struct TypeCheck {
    std::shared_ptr<const Rule> inner;
};
/// The input values of `contains` and `doesnt_contain`.
struct Values {
    std::vector<decoded::Decoded> values;
};

}  // namespace parameters

using Parameters = std::variant<parameters::None, parameters::Count, parameters::CountRange, parameters::Texts,
                                parameters::Other, parameters::OtherValue, parameters::Limit, parameters::LimitRange,
                                parameters::Regex, parameters::Uuid, parameters::Password, parameters::Custom,
                                parameters::Database, parameters::TypeCheck, parameters::Values>;

/// The index in `Parameters` of the class `kind` takes.
[[nodiscard]] std::size_t parameter_class(RuleKind kind) noexcept;

class Rule {
public:
    /// `kind` with its class's default parameters (no texts, zero counts, the default policy). A
    /// kind that needs an object or a pattern panics: build it with its own constructor.
    Rule(RuleKind kind);
    /// `kind` with `parameters`, which must be of the kind's class; other parameters panic.
    Rule(RuleKind kind, Parameters parameters);

    [[nodiscard]] RuleKind kind() const noexcept { return kind_; }
    [[nodiscard]] const Parameters& parameters() const noexcept { return parameters_; }
    /// The parameters of the kind's class, `P`.
    template <class P>
    [[nodiscard]] const P& parameters_as() const noexcept {
        return *std::get_if<P>(&parameters_);
    }
    [[nodiscard]] const std::optional<std::string>& custom_message() const noexcept { return message_; }

    /// The rule with `text` as its failure text, replacing any earlier one.
    [[nodiscard]] Rule message(std::string text) && {
        message_ = std::move(text);
        return std::move(*this);
    }
    /// A database rule holding `object`.
    template <class T>
    [[nodiscard]] static Rule database(T object) {
        return Rule(RuleKind::database, parameters::Database{std::make_shared<const T>(std::move(object))});
    }

    [[nodiscard]] bool is_implicit() const noexcept;
    [[nodiscard]] bool is_type_rule() const noexcept;
    [[nodiscard]] bool is_bail() const noexcept { return kind_ == RuleKind::bail; }
    [[nodiscard]] bool is_password() const noexcept {
        return kind_ == RuleKind::password_string || kind_ == RuleKind::current_password || kind_ == RuleKind::password;
    }
    [[nodiscard]] bool is_confirmed() const noexcept { return kind_ == RuleKind::confirmed; }
    [[nodiscard]] bool is_database() const noexcept { return kind_ == RuleKind::database; }
    /// Whether a failure of this rule stops its field: implicit rules but `custom`.
    [[nodiscard]] bool stops_field() const noexcept { return kind_ != RuleKind::custom && is_implicit(); }

private:
    RuleKind kind_;
    Parameters parameters_;
    std::optional<std::string> message_;
};

// Constructors, one per kind that takes parameters; kinds without parameters through `make_rule`.
[[nodiscard]] inline Rule make_rule(RuleKind kind) { return Rule(kind); }
[[nodiscard]] inline Rule bail() { return Rule(RuleKind::bail); }
[[nodiscard]] inline Rule required() { return Rule(RuleKind::required); }
[[nodiscard]] inline Rule filled() { return Rule(RuleKind::filled); }
[[nodiscard]] inline Rule string() { return Rule(RuleKind::string); }
[[nodiscard]] inline Rule email() { return Rule(RuleKind::email); }
[[nodiscard]] inline Rule confirmed() { return Rule(RuleKind::confirmed); }
[[nodiscard]] inline Rule json() { return Rule(RuleKind::json); }
[[nodiscard]] inline Rule password_string() { return Rule(RuleKind::password_string); }
/// The password rule under the application's default policy.
[[nodiscard]] inline Rule password() { return Rule(RuleKind::password); }
[[nodiscard]] Rule password(passwords::PasswordRule policy);
[[nodiscard]] Rule custom(std::shared_ptr<const CustomRule> object);
[[nodiscard]] Rule type_check(Rule inner);
/// `max_length` with `limit` characters.
[[nodiscard]] Rule max(std::uint64_t limit);
[[nodiscard]] Rule min(std::uint64_t limit);
[[nodiscard]] Rule min_length(std::uint64_t limit);
[[nodiscard]] Rule max_length(std::uint64_t limit);
[[nodiscard]] Rule digits(std::uint64_t count);
[[nodiscard]] Rule digits_between(std::uint64_t min, std::uint64_t max);
[[nodiscard]] Rule min_digits(std::uint64_t min);
[[nodiscard]] Rule max_digits(std::uint64_t max);
[[nodiscard]] Rule min_items(std::uint64_t min);
[[nodiscard]] Rule max_items(std::uint64_t max);
[[nodiscard]] Rule min_kilobytes(std::uint64_t min);
[[nodiscard]] Rule max_kilobytes(std::uint64_t max);
[[nodiscard]] Rule decimal(std::uint64_t places);
[[nodiscard]] Rule decimal_between(std::uint64_t min, std::uint64_t max);
[[nodiscard]] Rule uuid(std::optional<std::uint8_t> version = std::nullopt);
/// A kind whose parameter is a list of texts (`one_of`, `starts_with`, `mimes`, `url`'s schemes…).
[[nodiscard]] Rule with_texts(RuleKind kind, std::vector<std::string> texts);
[[nodiscard]] Rule one_of(std::vector<std::string> values);
[[nodiscard]] Rule not_one_of(std::vector<std::string> values);
/// A kind that names another field (`same`, `gt`, `after`, `required_with` takes texts instead).
[[nodiscard]] Rule with_other(RuleKind kind, std::string other);
/// A kind that compares another field with a value (`required_if` and its relatives).
[[nodiscard]] Rule with_other_value(RuleKind kind, std::string other, json::Value value);
[[nodiscard]] Rule min_value(std::string limit);
[[nodiscard]] Rule max_value(std::string limit);
[[nodiscard]] Rule between(std::string min, std::string max);
[[nodiscard]] Rule multiple_of(std::string divisor);
/// `regex` or `not_regex`; the pattern is compiled here, once. A pattern that doesn't compile is
/// a programming error and panics with the engine's text.
[[nodiscard]] Rule regex(std::string_view pattern);
[[nodiscard]] Rule not_regex(std::string_view pattern);
[[nodiscard]] Rule with_inputs(RuleKind kind, std::vector<decoded::Decoded> values);

}  // namespace halvern::validation::rules
