#include <halvern/validation/evaluator.hpp>

#include "validation/checks/numeric.hpp"
#include "validation/checks/presence.hpp"
#include "validation/checks/text.hpp"

#include <halvern/context/context.hpp>
#include <halvern/http/identity.hpp>
#include <halvern/http/request.hpp>
#include <halvern/resolve.hpp>
#include <halvern/validation/dates.hpp>
#include <halvern/validation/files.hpp>
#include <halvern/validation/rules/collection.hpp>
#include <halvern/validation/text.hpp>
#include <halvern/validation/validator.hpp>

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <type_traits>

namespace halvern::validation {

namespace {

using checks::Outcome;
using messages::RuleMessage;
using rules::Rule;
using rules::RuleKind;
namespace parameters = rules::parameters;

bool is_ascii_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
bool is_letters(std::string_view text) {
    static const RE2 letters("\\A[\\pL\\pM]+\\z");
    return RE2::PartialMatch(text, letters);
}
bool is_letters_or_digits(std::string_view text) {
    static const RE2 alphanumeric("\\A[\\pL\\pM\\pN]+\\z");
    return RE2::PartialMatch(text, alphanumeric);
}
bool is_identifier(std::string_view text) {
    static const RE2 identifier("\\A[\\pL\\pM\\pN_-]+\\z");
    return RE2::PartialMatch(text, identifier);
}
bool is_lowercase(std::string_view text) { return text::is_in_case(text, false); }
bool is_uppercase(std::string_view text) { return text::is_in_case(text, true); }
bool is_ip(std::string_view text) { return text::is_ipv4(text) || text::is_ipv6(text); }

// A collection check's failure as a rule message.
Outcome collection_outcome(std::optional<rules::Failure> failure) {
    if (!failure) return std::nullopt;
    RuleMessage message = RuleMessage::rule(failure->key);
    for (auto& [name, value] : failure->parameters) {
        // The collection checks name their parameters among a few fixed names.
        for (std::string_view fixed : {"min", "max", "values"}) {
            if (name == fixed) message = std::move(message).with(fixed, value);
        }
    }
    if (failure->plain) message = std::move(message).plain();
    return message;
}

task::Task<Result<std::vector<RuleMessage>>> check_password(const FieldContext& context, const parameters::Password& rule) {
    passwords::PasswordRule policy = passwords::PasswordRule::min_length(8);
    if (rule.policy) {
        policy = *rule.policy;
    } else if (context::Context::try_current()) {
        auto resolved = co_await halvern::resolve<passwords::PasswordRule>();
        if (!resolved) co_return std::unexpected(std::move(resolved).error());
        policy = **resolved;
    }
    co_return policy.check(context.value());
}

// The one-message checks that need no waiting. Every kind has its case, so that a kind added
// without its check doesn't build; the kinds that wait answer an error here.
Result<Outcome> check_now(const FieldContext& context, const Rule& rule) {
    const RuleKind kind = rule.kind();
    auto count = [&] { return rule.parameters_as<parameters::Count>(); };
    auto texts = [&]() -> const parameters::Texts& { return rule.parameters_as<parameters::Texts>(); };
    auto other = [&]() -> const parameters::Other& { return rule.parameters_as<parameters::Other>(); };
    const FieldValue& value = context.value();
    switch (kind) {
        case RuleKind::bail: return Outcome();
        case RuleKind::text_value:
        case RuleKind::string: return checks::check_string(context);
        case RuleKind::password_string: return checks::check_password_string(context);
        case RuleKind::min_length:
        case RuleKind::max_length: return checks::check_length(context, kind, count());
        case RuleKind::ascii: return checks::check_text_form(context, kind, is_ascii_text);
        case RuleKind::alpha: return checks::check_text_form(context, kind, is_letters);
        case RuleKind::alpha_num: return checks::check_text_form(context, kind, is_letters_or_digits, true);
        case RuleKind::alpha_dash: return checks::check_text_form(context, kind, is_identifier, true);
        case RuleKind::email: return checks::check_text_form(context, kind, text::is_valid_email);
        case RuleKind::lowercase: return checks::check_text_form(context, kind, is_lowercase);
        case RuleKind::uppercase: return checks::check_text_form(context, kind, is_uppercase);
        case RuleKind::hex_color: return checks::check_text_form(context, kind, text::is_hex_color);
        case RuleKind::ip: return checks::check_text_form(context, kind, is_ip);
        case RuleKind::ipv4: return checks::check_text_form(context, kind, text::is_ipv4);
        case RuleKind::ipv6: return checks::check_text_form(context, kind, text::is_ipv6);
        case RuleKind::mac_address: return checks::check_text_form(context, kind, text::is_mac_address);
        case RuleKind::ulid: return checks::check_text_form(context, kind, text::is_ulid);
        case RuleKind::base64: return checks::check_text_form(context, kind, text::is_base64);
        case RuleKind::url: return checks::check_url(context, texts());
        case RuleKind::uuid: return checks::check_uuid(context, rule.parameters_as<parameters::Uuid>());
        case RuleKind::regex:
        case RuleKind::not_regex: return checks::check_regex(context, kind, rule.parameters_as<parameters::Regex>());
        case RuleKind::json: return checks::check_json(context);
        case RuleKind::digits:
        case RuleKind::min_digits:
        case RuleKind::max_digits: return checks::check_digits(context, kind, count());
        case RuleKind::digits_between:
            return checks::check_digits_between(context, rule.parameters_as<parameters::CountRange>());
        case RuleKind::one_of:
        case RuleKind::not_one_of: return checks::check_choice(context, kind, texts());
        case RuleKind::starts_with:
        case RuleKind::doesnt_start_with:
        case RuleKind::ends_with:
        case RuleKind::doesnt_end_with: return checks::check_affixes(context, kind, texts());
        case RuleKind::same:
        case RuleKind::different: return checks::check_sameness(context, kind, other());
        case RuleKind::confirmed: return checks::check_confirmed(context);
        case RuleKind::file: return files::check_file(value);
        case RuleKind::image: return files::check_image(value);
        case RuleKind::mimes: return files::check_mimes(value, texts().values);
        case RuleKind::extensions: return files::check_extensions(value, texts().values);
        case RuleKind::min_kilobytes: return files::check_min_kilobytes(value, count().value);
        case RuleKind::max_kilobytes: return files::check_max_kilobytes(value, count().value);
        case RuleKind::date: return dates::check_date(context);
        case RuleKind::datetime: return dates::check_datetime(context);
        case RuleKind::timezone: return dates::check_timezone(context);
        case RuleKind::date_format: return dates::check_date_format(context, texts().values);
        case RuleKind::date_equals: return dates::check_compare(context, "date_equals", other().field, dates::Order::equal);
        case RuleKind::after: return dates::check_compare(context, "after", other().field, dates::Order::greater);
        case RuleKind::after_or_equal:
            return dates::check_compare(context, "after_or_equal", other().field, dates::Order::greater_or_equal);
        case RuleKind::before: return dates::check_compare(context, "before", other().field, dates::Order::less);
        case RuleKind::before_or_equal:
            return dates::check_compare(context, "before_or_equal", other().field, dates::Order::less_or_equal);
        case RuleKind::after_today: return dates::check_today(context, "after_today", dates::Order::greater);
        case RuleKind::today_or_after: return dates::check_today(context, "today_or_after", dates::Order::greater_or_equal);
        case RuleKind::before_today: return dates::check_today(context, "before_today", dates::Order::less);
        case RuleKind::today_or_before: return dates::check_today(context, "today_or_before", dates::Order::less_or_equal);
        case RuleKind::min_value:
        case RuleKind::max_value: return checks::check_limit(context, kind, rule.parameters_as<parameters::Limit>());
        case RuleKind::between: return checks::check_between(context, rule.parameters_as<parameters::LimitRange>());
        case RuleKind::multiple_of: return checks::check_multiple_of(context, rule.parameters_as<parameters::Limit>());
        case RuleKind::gt:
        case RuleKind::gte:
        case RuleKind::lt:
        case RuleKind::lte: return checks::check_order(context, kind, other());
        case RuleKind::decimal: return checks::check_decimal(context, {count().value, count().value}, false);
        case RuleKind::decimal_between:
            return checks::check_decimal(context, rule.parameters_as<parameters::CountRange>(), true);
        case RuleKind::list: return collection_outcome(rules::list({context.raw, value}));
        case RuleKind::min_items: return collection_outcome(rules::min_items({context.raw, value}, count().value));
        case RuleKind::max_items: return collection_outcome(rules::max_items({context.raw, value}, count().value));
        case RuleKind::allowed_keys: return collection_outcome(rules::allowed_keys({context.raw, value}, texts().values));
        case RuleKind::required_keys: return collection_outcome(rules::required_keys({context.raw, value}, texts().values));
        case RuleKind::contains:
            return collection_outcome(rules::contains({context.raw, value}, rule.parameters_as<parameters::Values>().values));
        case RuleKind::doesnt_contain:
            return collection_outcome(
                rules::doesnt_contain({context.raw, value}, rule.parameters_as<parameters::Values>().values));
        case RuleKind::distinct: return collection_outcome(rules::distinct({context.raw, value}));
        case RuleKind::required:
        case RuleKind::filled:
        case RuleKind::present:
        case RuleKind::missing:
        case RuleKind::prohibited:
        case RuleKind::accepted:
        case RuleKind::declined: return checks::check_presence(context, kind);
        case RuleKind::prohibits:
        case RuleKind::required_with:
        case RuleKind::required_with_all:
        case RuleKind::required_without:
        case RuleKind::required_without_all:
        case RuleKind::present_with:
        case RuleKind::present_with_all:
        case RuleKind::missing_with:
        case RuleKind::missing_with_all: return checks::check_beside(context, kind, texts());
        case RuleKind::required_if_accepted:
        case RuleKind::required_if_declined:
        case RuleKind::prohibited_if_accepted:
        case RuleKind::prohibited_if_declined: return checks::check_if_accepted(context, kind, other());
        case RuleKind::required_if:
        case RuleKind::accepted_if:
        case RuleKind::declined_if:
        case RuleKind::present_if:
        case RuleKind::missing_if:
        case RuleKind::prohibited_if:
        case RuleKind::required_unless:
        case RuleKind::present_unless:
        case RuleKind::missing_unless:
        case RuleKind::prohibited_unless:
            return checks::check_if_value(context, kind, rule.parameters_as<parameters::OtherValue>());
        case RuleKind::type_check: return check_now(context, *rule.parameters_as<parameters::TypeCheck>().inner);
        case RuleKind::custom:
        case RuleKind::database:
        case RuleKind::password:
        case RuleKind::current_password: break;
    }
    return std::unexpected(error::Error::internal(
        fmt::format("the `{}` rule has no check in this build", kind_name(rule.kind()))));
}

std::vector<std::string> rendered(const FieldContext& context, const std::vector<RuleMessage>& failures) {
    std::vector<std::string> texts;
    texts.reserve(failures.size());
    for (const RuleMessage& failure : failures) texts.push_back(context.render(failure));
    return texts;
}

// The rendered failure of a check that may have failed, or its error.
template <class Message>
Result<std::vector<std::string>> rendered_outcome(const FieldContext& context, Result<std::optional<Message>> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome).error());
    if (!*outcome) return std::vector<std::string>{};
    if constexpr (std::is_same_v<Message, std::string>) {
        return rendered(context, {RuleMessage::custom(std::move(**outcome))});
    } else {
        return rendered(context, {std::move(**outcome)});
    }
}

// The rules that wait: rule objects and the password rules.
task::Task<Result<std::vector<std::string>>> evaluate_waiting(const Rule& rule, FieldContext& context) {
    if (rule.kind() == RuleKind::custom) {
        auto outcome = co_await rule.parameters_as<parameters::Custom>().object->check(context);
        co_return rendered_outcome(context, std::move(outcome));
    }
    if (rule.kind() == RuleKind::database) {
        auto outcome = co_await rule.parameters_as<parameters::Database>().object->check(context);
        co_return rendered_outcome(context, std::move(outcome));
    }
    if (rule.kind() == RuleKind::password) {
        auto failures = co_await check_password(context, rule.parameters_as<parameters::Password>());
        if (!failures) co_return std::unexpected(std::move(failures).error());
        co_return rendered(context, *failures);
    }
    // current_password
    auto request = context.request("current_password");
    if (!request) co_return std::unexpected(std::move(request).error());
    auto text = context.value().as_str();
    if (!text) co_return rendered(context, {RuleMessage::rule("current_password")});
    auto verifying = http::identity::verify_password(**request, std::string(*text));
    auto matches = co_await std::move(verifying);
    if (!matches) co_return std::unexpected(std::move(matches).error());
    if (!*matches) co_return rendered(context, {RuleMessage::rule("current_password")});
    co_return std::vector<std::string>{};
}

}  // namespace

bool waits(const Rule& rule) noexcept {
    switch (rule.kind()) {
        case RuleKind::custom:
        case RuleKind::database:
        case RuleKind::password:
        case RuleKind::current_password: return true;
        case RuleKind::type_check: return waits(*rule.parameters_as<parameters::TypeCheck>().inner);
        default: return false;
    }
}

Result<std::vector<std::string>> evaluate_now(const Rule& rule, FieldContext& context) {
    if (rule.kind() == RuleKind::bail) return std::vector<std::string>{};
    if (rule.kind() == RuleKind::type_check) return evaluate_now(*rule.parameters_as<parameters::TypeCheck>().inner, context);
    auto outcome = check_now(context, rule);
    if (!outcome) return std::unexpected(std::move(outcome).error());
    if (!*outcome) return std::vector<std::string>{};
    return std::vector<std::string>{(**outcome).render(context.full_key, context.display, rule.custom_message())};
}

task::Task<Result<std::vector<std::string>>> evaluate(const Rule& rule, FieldContext& context) {
    std::optional<std::string> saved = std::move(context.message_override);
    context.message_override = rule.custom_message();
    Result<std::vector<std::string>> result = std::vector<std::string>{};
    if (rule.kind() == RuleKind::type_check) {
        auto inner = co_await evaluate(*rule.parameters_as<parameters::TypeCheck>().inner, context);
        result = std::move(inner);
    } else if (waits(rule)) {
        auto waited = co_await evaluate_waiting(rule, context);
        result = std::move(waited);
    } else {
        result = rendered_outcome(context, check_now(context, rule));
    }
    context.message_override = std::move(saved);
    co_return result;
}

}  // namespace halvern::validation
