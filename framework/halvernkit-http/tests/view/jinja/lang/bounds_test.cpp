/*
 * Renders table-driven template sources and checks each result against an exact output or an
 * "error: " prefix. The cases fall into nesting, size and power tables, and each table drives one
 * test. Nesting cases build deep or self-holding values through namespace attributes inside loops.
 * Size cases push filters, operators and the whole output past a 32 MB limit, and power cases
 * check exact results up to 64 bits and floats beyond that. A last test runs an endless double
 * loop inside a testkit application, first under a deadline already passed and then after shutdown
 * reaches the cut-off, and checks the stop reason each time.
 */
#include "fixture.hpp"

#include <halvern/context/app_state.hpp>
#include <halvern/task/cut_off.hpp>
#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <span>
#include <string>

// Values reach templates from outside: whatever a template builds from them stays within the
// engine's bounds and fails with a clear error, without crashing, looping or exhausting memory.
namespace {

namespace lang = halvern::view::jinja::lang;
using namespace lang::testing_support;

// The environment is built on the first call and then shared by every case in the process. Each
// render gets a fresh context holding an empty JSON object. On failure only the error's detail is
// kept after "error: ", without kind or place, which is the text that check_bounds matches by
// prefix.
std::string bounded_render(std::string_view source) {
    static const std::shared_ptr<lang::Environment> environment = library_environment();
    lang::Expected<std::string> out = environment->render_source("bounds.html", source, context_of("{}"));
    if (!out) return fmt::format("error: {}", out.error().detail());
    return *out;
}

struct BoundCase {
    std::string_view name;
    std::string_view source;
    std::string_view expected;  // the output, or "error: " and the start of the error's detail
};

// SCOPED_TRACE names the case in any failure inside the loop, so the failing entry of a table is
// identified while the other entries still run.
void check_bounds(std::span<const BoundCase> cases) {
    for (const BoundCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = bounded_render(c.source);
        // An expected "error: ..." need only be a prefix of the result, so a table can give just
        // the start of a long detail. Any other case must match exactly, so an unexpected error
        // fails with its text printed.
        if (c.expected.starts_with("error: ")) {
            EXPECT_TRUE(got.starts_with(c.expected)) << got;
        } else {
            EXPECT_EQ(got, c.expected);
        }
    }
}

// The bound is 256 levels. Printing fails for a namespace that holds itself and for a chain of
// namespaces 20000 deep, yet comparing that chain with itself gives true. Lists or maps built past
// the bound fail inside the loop, before anything prints. The last case wraps 1 in a list 255
// times, so its text is 255 opening brackets, the 1 and 255 closing brackets: 255 + 1 + 255 = 511
// characters.
constexpr BoundCase kNesting[] = {
    {"a namespace that holds itself", "{% set ns = namespace(a=1) %}{% set ns.me = ns %}{{ ns }}",
     "error: the value holds itself or nests deeper than 256 levels, so it can't be printed"},
    {"a namespace that holds itself, in a list", "{% set ns = namespace() %}{% set ns.me = [ns] %}{{ [ns] }}",
     "error: the value holds itself"},
    {"a namespace that holds itself, made text", "{% set ns = namespace() %}{% set ns.me = ns %}{{ (ns|string)[:12] }}",
     "&lt;Namespace {"},
    {"lists nested past the bound",
     "{% set ns = namespace(x=none) %}{% for i in range(100000) %}{% set ns.x = [ns.x] %}{% endfor %}{{ ns.x }}",
     "error: a list or map can't nest more than 256 levels deep"},
    {"maps nested past the bound",
     "{% set ns = namespace(x=none) %}{% for i in range(100000) %}{% set ns.x = {'a': ns.x} %}{% endfor %}",
     "error: a list or map can't nest more than 256 levels deep"},
    {"namespaces nested 20000 deep",
     "{% set ns = namespace(x=none) %}{% for i in range(20000) %}{% set ns.x = namespace(x=ns.x) %}{% endfor %}"
     "{{ ns.x }}",
     "error: the value holds itself or nests deeper than 256 levels"},
    {"namespaces nested 20000 deep, compared",
     "{% set ns = namespace(x=none) %}{% for i in range(20000) %}{% set ns.x = namespace(x=ns.x) %}{% endfor %}"
     "{{ ns.x == ns.x }}",
     "true"},
    {"lists nested within the bound",
     "{% set ns = namespace(x=1) %}{% for i in range(255) %}{% set ns.x = [ns.x] %}{% endfor %}"
     "{{ ns.x == ns.x }}{{ (ns.x|string)|length }}",
     "true511"},
};

// Worked numbers: doubling 'x' 40 times would reach 2^40 characters, and replacing each of
// 1,000,000 x's by 1000 y's would make 10^9. A single piece of 1,000,000 stays under the limit,
// but 100 of them total 100,000,000 in the output. Two 20,000,000-character texts joined make
// 40,000,000. An empty text or list repeated, or a negative repeat, gives an empty result rather
// than an error.
constexpr BoundCase kSizes[] = {
    {"center", "{{ 'abc'|center(10**10) }}", "error: `center` would build a value larger than 32 MB"},
    {"indent by a width", "{{ 'a\nb'|indent(10**10) }}", "error: `indent` would build a value larger than 32 MB"},
    {"indent of many lines", "{{ ('\n' * 1000000)|indent(100) }}", "error: `indent` would build"},
    {"a format's width", "{{ '%999999999d'|format(1) }}", "error: the `%` format would build"},
    {"a format's precision", "{{ '%.999999999f'|format(1.5) }}", "error: the `%` format would build"},
    {"a format's width past 64 bits", "{{ '%99999999999999999999999d'|format(1) }}", "error: the `%` format would build"},
    {"the empty text repeated", "[{{ '' * 10**18 }}]", "[]"},
    {"the empty list repeated", "{{ [] * 10**18 }}", "[]"},
    {"a negative repeat", "[{{ 'ab' * -3 }}{{ [1] * -1 }}]", "[[]]"},
    {"text repeated past the limit", "{{ 'x' * 10**10 }}", "error: `*` would build a value larger than 32 MB"},
    {"a list repeated past the limit", "{{ [1, 2] * 10**9 }}", "error: `*` would build"},
    {"text doubled past the limit",
     "{% set ns = namespace(s='x') %}{% for i in range(40) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}",
     "error: `~` would build"},
    {"text added past the limit",
     "{% set ns = namespace(s='x') %}{% for i in range(40) %}{% set ns.s = ns.s + ns.s %}{% endfor %}",
     "error: `+` would build"},
    {"a list added past the limit",
     "{% set ns = namespace(s=[1]) %}{% for i in range(40) %}{% set ns.s = ns.s + ns.s %}{% endfor %}",
     "error: `+` would build"},
    {"a batch filled past the limit", "{{ [1]|batch(10**9, 0)|list|length }}", "error: `batch` would build"},
    {"a batch without fill", "{{ [1]|batch(10**9)|list }}", "[[1]]"},
    {"slices past the limit", "{{ [1]|slice(10**9)|list|length }}", "error: `slice` would build"},
    {"replace past the limit", "{{ ('x' * 1000000)|replace('x', 'y' * 1000) }}", "error: `replace` would build"},
    {"replace of nothing past the limit", "{{ ('x' * 1000000)|replace('', 'y' * 1000) }}", "error: `replace` would build"},
    {"the replace method past the limit", "{{ ('x' * 1000000).replace('x', 'y' * 1000) }}", "error: `replace` would build"},
    {"the output past the limit", "{% for i in range(100) %}{{ 'x' * 1000000 }}{% endfor %}",
     "error: the template's output would build"},
    {"join past the limit", "{{ [('x' * 20000000), ('x' * 20000000)]|join }}", "error: `join` would build"},
};

// Whole powers take a step per bit of the exponent.
constexpr BoundCase kPowers[] = {
    {"one to a huge power", "{{ 1 ** 10**18 }}", "1"},
    {"zero to a huge power", "{{ 0 ** 10**18 }}", "0"},
    {"minus one to a huge even power", "{{ (-1) ** 10**10 }}", "1"},
    {"minus one to a huge odd power", "{{ (-1) ** (10**10 + 1) }}", "-1"},
    {"the largest power that fits", "{{ 2 ** 62 }} {{ (-2) ** 63 }} {{ 3 ** 39 }}",
     "4611686018427387904 -9223372036854775808 4052555153018976267"},
    {"past 64 bits a float", "{{ 2 ** 63 }} {{ 3 ** 40 }} {{ 2 ** (10**18) }}", "9.223372036854776e+18 1.2157665459056929e+19 inf"},
    {"a zero exponent", "{{ 7 ** 0 }} {{ 0 ** 0 }}", "1 1"},
};

TEST(TemplateBounds, DisplaysAndComparesNestingWithinTheBound) { check_bounds(kNesting); }
TEST(TemplateBounds, NoFilterOrOperatorBuildsPastTheSizeLimit) { check_bounds(kSizes); }
TEST(TemplateBounds, RaisesToAPowerBySquaring) { check_bounds(kPowers); }

// A render never waits, so the request's time limit and the shutdown's cut-off reach it through
// the task's context: it stops between statements with an error that says why.
TEST(TemplateBounds, RenderGivesWayToTheCutOff) {
    // The testkit App supplies the application state and the task contexts through which the
    // cut-off reaches the render.
    halvern::testkit::App app;
    // The nested loops would print 10^10 numbers, so the test ends only if the render is stopped.
    constexpr std::string_view kEndless =
        "{% for a in range(100000) %}{% for b in range(100000) %}{{ a }}{% endfor %}{% endfor %}";
    std::shared_ptr<lang::Environment> environment = library_environment();
    auto render = [&] { return environment->render_source("busy.html", kEndless, context_of("{}")); };

    auto timed = app.context();
    lang::Expected<std::string> out = timed.sync_scope([&] {
        halvern::task::set_deadline(halvern::task::CutOff::Clock::now() - std::chrono::seconds(1));
        return render();
    });
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().detail(), "the render was cut short: the time limit was reached");
    EXPECT_EQ(out.error().line(), std::optional<std::size_t>(1));

    // No deadline is set for this second run. Moving the shutdown stage to cut_off is enough to
    // stop the render, and the detail then names the shutdown instead of the time limit.
    app.state()->tracker().set_stage(halvern::foundation::shutdown::Stage::cut_off);
    out = app.sync(render);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().detail(), "the render was cut short: the application is shutting down");
}

}  // namespace
