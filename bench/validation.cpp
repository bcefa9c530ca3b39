// A loaded 20-field form (texts, e-mail addresses, integers, decimals, dates, choices, a UUID)
// through typed reading and the validation run, beside a hand-written check of the same rules on
// the same input calling the same leaf checks, for a valid form and for one where every field
// fails (messages rendered).

#include "ratio_reporter.hpp"

#include <halvern/numeric/decimal.hpp>
#include <halvern/task/runtime.hpp>
#include <halvern/validation/dates.hpp>
#include <halvern/validation/form_request.hpp>
#include <halvern/validation/text.hpp>
#include <halvern/validation/typed.hpp>

#include <re2/re2.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

namespace rules = halvern::validation::rules;
using halvern::json::field;
using halvern::numeric::Decimal;
using halvern::validation::Rules;
using halvern::validation::decoded::Decoded;
using halvern::validation::decoded::DecodedMap;
using halvern::validation::messages::RuleMessage;
using halvern::validation::numeric::Numeric;

// One member per input key: five texts, three e-mail addresses, four integers, three decimals, two
// dates, two choices and one id, which makes 20.
struct Form {
    std::string t1, t2, t3, t4, t5;
    std::string e1, e2, e3;
    std::int64_t i1 = 0, i2 = 0, i3 = 0, i4 = 0;
    // Decimal has no zero default here, so each decimal starts as "0" parsed and dereferenced.
    Decimal d1 = *Decimal::parse("0"), d2 = *Decimal::parse("0"), d3 = *Decimal::parse("0");
    std::string day1, day2;
    std::string c1, c2;
    std::string id;

    static constexpr std::string_view json_name = "Form";
    // These key names must match those in `rules()` and `form_input`, or reading and validation
    // would look at different fields.
    static constexpr auto json_fields() {
        return std::tuple{field("t1", &Form::t1), field("t2", &Form::t2), field("t3", &Form::t3), field("t4", &Form::t4),
                          field("t5", &Form::t5), field("e1", &Form::e1), field("e2", &Form::e2), field("e3", &Form::e3),
                          field("i1", &Form::i1), field("i2", &Form::i2), field("i3", &Form::i3), field("i4", &Form::i4),
                          field("d1", &Form::d1), field("d2", &Form::d2), field("d3", &Form::d3),
                          field("day1", &Form::day1), field("day2", &Form::day2), field("c1", &Form::c1),
                          field("c2", &Form::c2), field("id", &Form::id)};
    }
    // `field` is called on an rvalue and its result is assigned back, so the rule set is threaded
    // through every call.
    static Rules rules() {
        Rules set;
        for (const char* name : {"t1", "t2", "t3", "t4", "t5"}) {
            // A text fails if it has more than 12 characters. The 26-character failing text breaks
            // that limit.
            set = std::move(set).field(name, {rules::required(), rules::string(), rules::max(12)});
        }
        for (const char* name : {"e1", "e2", "e3"}) {
            set = std::move(set).field(name, {rules::required(), rules::string(), rules::email(), rules::max(254)});
        }
        for (const char* name : {"i1", "i2", "i3", "i4"}) {
            // Integers must lie in 1..100. The valid form's 42 passes and the failing form's 420
            // does not.
            set = std::move(set).field(name, {rules::required(), rules::min_value("1"), rules::max_value("100")});
        }
        for (const char* name : {"d1", "d2", "d3"}) {
            // A value passes if it is a multiple of 0.01. "19.99" passes, while "19.995" has a
            // third decimal place and fails.
            set = std::move(set).field(name, {rules::required(), rules::multiple_of("0.01")});
        }
        for (const char* name : {"day1", "day2"}) set = std::move(set).field(name, {rules::required(), rules::make_rule(rules::RuleKind::date)});
        for (const char* name : {"c1", "c2"}) set = std::move(set).field(name, {rules::required(), rules::one_of({"draft", "live", "gone"})});
        return std::move(set).field("id", {rules::required(), rules::uuid()});
    }
};

// In the failing form each field breaks exactly one of its rules. The framework and hand-written
// checks rely on that, expecting 20 failures.
DecodedMap form_input(bool valid) {
    using halvern::json::Number;
    DecodedMap map;
    for (const char* name : {"t1", "t2", "t3", "t4", "t5"}) map.insert(name, valid ? "short text" : "a text well past its limit");
    for (const char* name : {"e1", "e2", "e3"}) map.insert(name, valid ? "ann@example.org" : "ann@a_b.example");
    for (const char* name : {"i1", "i2", "i3", "i4"}) map.insert(name, Decoded(Number::from(valid ? 42 : 420)));
    // `from_valid_text` keeps the decimal as written, so "19.995" is not rounded before the
    // multiple_of check.
    for (const char* name : {"d1", "d2", "d3"}) map.insert(name, Decoded(Number::from_valid_text(valid ? "19.99" : "19.995")));
    for (const char* name : {"day1", "day2"}) map.insert(name, valid ? "2024-02-29" : "2023-02-29");
    for (const char* name : {"c1", "c2"}) map.insert(name, valid ? "live" : "lost");
    // The failing id has too few hyphenated groups to match the 8-4-4-4-12 shape.
    map.insert("id", valid ? "9b2e4c1a-7f3d-4e8b-a6c5-0d1f2e3a4b5c" : "9b2e4c1a-7f3d-4e8b-a6c5");
    return map;
}

halvern::task::Task<std::size_t> framework_run(const DecodedMap& input) {
    // The rule set is built on the first call only, so its construction is not part of the timing.
    static const Rules set = Form::rules();
    auto reading = halvern::validation::typed::read_typed<Form>(input);
    auto record = halvern::validation::typed::ToFieldValue<Form>::of(reading.value);
    // Validation receives the typed record built by reading, the raw input and reading's key
    // flags. Each iteration therefore pays for both steps.
    auto validator = co_await halvern::validation::validate(set, &record, input, reading.key_flags, nullptr);
    // If `validate` yields no validator, the run is counted as zero failures.
    co_return validator ? validator->failures().size() : 0;
}

// The benchmark's loop runs inside one task, so each iteration is one typed reading and one run.
halvern::task::Task<void> framework_loop(benchmark::State& state, const DecodedMap& input) {
    // Checks before timing starts. The form whose "c1" is "live" is the valid one and must give 0
    // failures; the other must give 20.
    if (co_await framework_run(input) != (input.find("c1")->string_value() == "live" ? 0U : 20U)) {
        state.SkipWithError("unexpected failures");
        co_return;
    }
    // Timing covers only this loop, so the runtime's construction in `run_framework` is excluded.
    for (auto _ : state) benchmark::DoNotOptimize(co_await framework_run(input));
}

void run_framework(benchmark::State& state, const DecodedMap& input) {
    // One worker and one blocking thread, built anew for each framework benchmark.
    halvern::task::Runtime runtime(halvern::task::RuntimeOptions{.workers = 1, .blocking_threads = 1});
    runtime.block_on(framework_loop(state, input));
}

// The same rules written out by hand over the same input, with the same leaf checks.
std::size_t hand_written(const DecodedMap& input) {
    // Each failure is stored with its message rendered, so the hand path pays for rendering as the
    // framework does.
    std::vector<std::pair<std::string, std::string>> failures;
    auto fail = [&](std::string_view key, RuleMessage message) {
        failures.emplace_back(std::string(key), message.render(key, nullptr, std::nullopt));
    };
    // Yields nothing for a missing key or for a value that is not a string. Either case is
    // reported as "required" below.
    auto text_of = [&](std::string_view key) -> std::optional<std::string_view> {
        const Decoded* node = input.find(key);
        return node != nullptr ? node->string_value() : std::nullopt;
    };
    for (const char* name : {"t1", "t2", "t3", "t4", "t5"}) {
        auto text = text_of(name);
        // `char_count` is compared rather than the byte size, so the limit counts characters.
        if (!text) fail(name, RuleMessage::rule("required"));
        else if (halvern::validation::text::char_count(*text) > 12) fail(name, RuleMessage::rule("max_length").with("max", "12"));
    }
    for (const char* name : {"e1", "e2", "e3"}) {
        auto text = text_of(name);
        if (!text) fail(name, RuleMessage::rule("required"));
        else if (!halvern::validation::text::is_valid_email(*text)) fail(name, RuleMessage::rule("email"));
    }
    // The bounds are parsed once and then compared as Numerics, as the framework's rules do.
    static const Numeric one = *Numeric::parse("1");
    static const Numeric hundred = *Numeric::parse("100");
    static const Numeric cent = *Numeric::parse("0.01");
    for (const char* name : {"i1", "i2", "i3", "i4"}) {
        const Decoded* node = input.find(name);
        auto value = node != nullptr ? Numeric::from_decoded(*node) : std::nullopt;
        // The else-if chains report at most one failure per field. That is why the failing form
        // adds up to exactly 20.
        if (!value) fail(name, RuleMessage::rule("required"));
        else if (*value < one) fail(name, RuleMessage::rule("min_value").with("min", "1"));
        else if (*value > hundred) fail(name, RuleMessage::rule("max_value").with("max", "100"));
    }
    for (const char* name : {"d1", "d2", "d3"}) {
        const Decoded* node = input.find(name);
        auto value = node != nullptr ? Numeric::from_decoded(*node) : std::nullopt;
        if (!value) fail(name, RuleMessage::rule("required"));
        else if (!value->is_multiple_of(cent)) fail(name, RuleMessage::rule("multiple_of").with("value", "0.01"));
    }
    for (const char* name : {"day1", "day2"}) {
        auto text = text_of(name);
        // A missing date and an unparseable one both report "date", with no separate "required".
        if (!text || !halvern::validation::dates::parse_date(*text)) fail(name, RuleMessage::rule("date"));
    }
    for (const char* name : {"c1", "c2"}) {
        auto text = text_of(name);
        // The message carries the allowed values joined with ", ".
        if (!text || (*text != "draft" && *text != "live" && *text != "gone")) {
            fail(name, RuleMessage::rule("one_of").with("values", "draft, live, gone"));
        }
    }
    // `\A` and `\z` anchor the pattern, so `PartialMatch` must cover the whole text.
    static const RE2 uuid("\\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\\z");
    auto id = text_of("id");
    if (!id || !RE2::PartialMatch(*id, uuid)) fail("id", RuleMessage::rule("uuid"));
    return failures.size();
}

void BM_FrameworkValid(benchmark::State& state) { run_framework(state, form_input(true)); }
BENCHMARK(BM_FrameworkValid);

void BM_HandValid(benchmark::State& state) {
    const DecodedMap input = form_input(true);
    for (auto _ : state) benchmark::DoNotOptimize(hand_written(input));
}
BENCHMARK(BM_HandValid);

void BM_FrameworkFailing(benchmark::State& state) { run_framework(state, form_input(false)); }
BENCHMARK(BM_FrameworkFailing);

void BM_HandFailing(benchmark::State& state) {
    const DecodedMap input = form_input(false);
    // Checked once before timing, like `framework_loop`'s check. The valid hand benchmark has no
    // such check.
    if (hand_written(input) != 20) state.SkipWithError("every field must fail");
    for (auto _ : state) benchmark::DoNotOptimize(hand_written(input));
}
BENCHMARK(BM_HandFailing);

}  // namespace

// Each entry pairs a framework benchmark with its hand-written counterpart, under a label and a
// number for `bench::run`.
int main(int argc, char** argv) {
    return bench::run(argc, argv, {{"20-field form, valid, vs hand-written", "BM_FrameworkValid", "BM_HandValid", 2.0},
                                   {"20-field form, every field failing, vs hand-written", "BM_FrameworkFailing",
                                    "BM_HandFailing", 2.0}});
}
