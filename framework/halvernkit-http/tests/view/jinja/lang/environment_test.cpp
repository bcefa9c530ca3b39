/*
 * Exercises the environment's extension points: framework objects, registered functions, filters,
 * globals, loaders, formatters and auto-escape settings. It also covers context layering, the
 * template cache, concurrent and single-block rendering, and JSON conversion. Two test objects act
 * as framework values: Bag answers as a map with one method, and Markup displays text marked safe.
 * with_objects layers both over a JSON data layer. render_with turns a failed render into "error:
 * " followed by the error's full display, so expected texts carry kind, detail and place.
 */
#include "fixture.hpp"

#include <halvern/view/jinja/lang/object.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <thread>

namespace {

namespace lang = halvern::view::jinja::lang;
using lang::Args;
using lang::ErrorKind;
using lang::Expected;
using lang::State;
using lang::Value;
using namespace lang::testing_support;

// A framework object with the map shape: items by key, iteration over keys, a method.
class Bag final : public lang::Object {
public:
    // Reporting the map shape makes the engine treat a Bag as a map, so `is mapping` is true and
    // its kind is map even though it is an object.
    lang::ObjectShape shape() const noexcept override { return lang::ObjectShape::map; }
    std::string_view type_name() const noexcept override { return "Bag"; }
    // Only the key "email" has entries. Any other key, or a key that isn't a string, gets an empty
    // sequence rather than undefined, so `errors['none']|length` prints 0.
    Value get_item(const Value& key) const override {
        if (key.is_string() && *key.as_string() == "email") return Value::sequence({Value::string("taken")});
        return Value::sequence({});
    }
    // Iteration yields the single key, as a map's iteration yields its keys, and the length of 1
    // matches it.
    std::optional<std::vector<Value>> iterate() const override { return std::vector<Value>{Value::string("email")}; }
    std::optional<std::size_t> length() const override { return 1; }
    // Any name other than "first" goes to the base Object, which reports an unknown method naming
    // the type, as the `nope` case shows. `first` takes one string, by position or as the keyword
    // `field`, and finish(1) refuses anything more. The result is the first entry under that key,
    // which for "email" is "taken".
    Expected<Value> call_method(State& state, std::string_view name, Args& args) const override {
        if (name != "first") return Object::call_method(state, name, args);
        Expected<std::string_view> field = args.string(0, "field");
        if (!field) return std::unexpected(std::move(field).error());
        if (Expected<void> done = args.finish(1); !done) return std::unexpected(std::move(done).error());
        return get_item(Value::string(std::string(*field))).get_item(Value::integer(0));
    }
};

// A plain object whose display is markup, as an attribute bag's is.
class Markup final : public lang::Object {
public:
    std::string_view type_name() const noexcept override { return "Markup"; }
    // The display is already escaped markup and display_is_safe says so. Auto-escape therefore
    // writes it as it is, and `|e` doesn't escape it a second time.
    void display(std::string& out) const override { out += "class=\"a&amp;b\""; }
    bool display_is_safe() const noexcept override { return true; }
};

// The JSON layer's name holds markup characters, so plain data can be seen escaped beside the safe
// object. The objects layer goes on top. Its "halvern::hidden" key isn't a name a template can
// write, so only a lookup through the state reaches it.
lang::Context with_objects() {
    lang::Context context = context_of(R"({"name":"<World>"})");
    lang::Map objects;
    objects.insert_or_assign("errors", Value::object(std::make_shared<Bag>()));
    objects.insert_or_assign("attrs", Value::object(std::make_shared<Markup>()));
    objects.insert_or_assign("halvern::hidden", Value::string("found"));
    context.push_layer(Value::map(std::move(objects)));
    return context;
}

// Formatting the whole error, rather than only its detail, gives the kind, the detail and "(in
// t.html:line)".
std::string render_with(const lang::Environment& environment, std::string_view source, const lang::Context& context) {
    Expected<std::string> out = environment.render_source("t.html", source, context);
    if (!out) return fmt::format("error: {}", out.error());
    return *out;
}

TEST(TemplateObjects, MapShapedObjectsAnswerItemsIterationMethodsAndTruth) {
    lang::Environment environment;
    EXPECT_EQ(render_with(environment,
                     "{{ errors.email[0] }} {{ errors['none']|length }} {{ errors|length }} {% for f in errors %}{{ f }}{% endfor %} "
                     "{{ errors.first('email') }} {% if errors %}yes{% endif %} {{ errors is mapping }}",
                     with_objects()),
              "taken 0 1 email taken yes true");
    EXPECT_EQ(render_with(environment, "{{ errors.nope() }}", with_objects()), "error: unknown method: Bag has no method named nope (in t.html:1)");
    EXPECT_EQ(render_with(environment, "{{ errors() }}", with_objects()), "error: invalid operation: object is not callable (in t.html:1)");
}

TEST(TemplateObjects, MarkupObjectsAreWrittenAndEscapedOnce) {
    lang::Environment environment;
    EXPECT_EQ(render_with(environment, "<p {{ attrs }}> <p {{ attrs|e }}> {{ name }}", with_objects()),
              "<p class=\"a&amp;b\"> <p class=\"a&amp;b\"> &lt;World&gt;");
}

TEST(TemplateObjects, FunctionsTakePositionalAndKeywordArguments) {
    lang::Environment environment;
    // string and optional_string each take their argument by position or by keyword name, and
    // finish(2) caps the positional count at two. The error cases below show each refusal: a
    // missing `who`, a number given for it, an unknown keyword, a third positional argument and
    // `who` given twice. Without a second argument the punctuation falls back to ".".
    environment.add_function("greet", [](State&, Args& args) -> Expected<Value> {
        Expected<std::string_view> who = args.string(0, "who");
        if (!who) return std::unexpected(std::move(who).error());
        Expected<std::optional<std::string_view>> punct = args.optional_string(1, "punct");
        if (!punct) return std::unexpected(std::move(punct).error());
        if (Expected<void> done = args.finish(2); !done) return std::unexpected(std::move(done).error());
        return Value::string(fmt::format("Hi {}{}", *who, punct->value_or(".")));
    });
    lang::Context context = with_objects();
    EXPECT_EQ(render_with(environment, "{{ greet('A') }} {{ greet('B', '!') }} {{ greet(who='C', punct='?') }}", context), "Hi A. Hi B! Hi C?");
    EXPECT_EQ(render_with(environment, "{{ greet() }}", context), "error: missing argument: missing argument `who` (in t.html:1)");
    EXPECT_EQ(render_with(environment, "{{ greet(42) }}", context),
              "error: invalid argument: argument `who` must be a string, not number (in t.html:1)");
    EXPECT_EQ(render_with(environment, "{{ greet('A', form=1) }}", context),
              "error: too many arguments: unexpected keyword argument `form` (in t.html:1)");
    EXPECT_EQ(render_with(environment, "{{ greet('A', '!', 3) }}", context),
              "error: too many arguments: 3 positional arguments given, at most 2 taken (in t.html:1)");
    EXPECT_EQ(render_with(environment, "{{ greet('A', who='B') }}", context),
              "error: too many arguments: argument `who` given twice (in t.html:1)");
}

TEST(TemplateObjects, StateLooksUpLocalsContextAndGlobals) {
    lang::Environment environment;
    environment.add_global("site", Value::string("S"));
    // state.lookup reaches the same names a template does: locals set in the template, loop
    // variables, context layers and the environment's globals. A miss is undefined, shown here as
    // the text "undefined".
    environment.add_function("peek", [](State& state, Args& args) -> Expected<Value> {
        Expected<std::string_view> name = args.string(0, "name");
        if (!name) return std::unexpected(std::move(name).error());
        Value found = state.lookup(*name);
        return found.is_undefined() ? Value::string("undefined") : found;
    });
    EXPECT_EQ(render_with(environment,
                     "{{ peek('halvern::hidden') }} {{ peek('site') }} {% set local = 1 %}{{ peek('local') }} "
                     "{% for i in [2] %}{{ peek('i') }}{% endfor %} {{ peek('nothing') }}",
                     with_objects()),
              "found S 1 2 undefined");
}

// Lookups search the layers from the last pushed back to the first. "a" is defined in both and the
// later 2 wins. "b" is undefined in the later layer, so the search continues and finds 1 in the
// earlier one. A name found in no layer stays undefined.
TEST(TemplateContext, LaterLayersWinAndUndefinedFallsThrough) {
    lang::Context context;
    lang::Map first;
    first.insert_or_assign("a", Value::integer(1));
    first.insert_or_assign("b", Value::integer(1));
    lang::Map second;
    second.insert_or_assign("a", Value::integer(2));
    second.insert_or_assign("b", Value());
    context.push_layer(Value::map(std::move(first)));
    context.push_layer(Value::map(std::move(second)));
    context.set("c", Value::string("safe"));
    EXPECT_EQ(context.lookup("a"), Value::integer(2));
    EXPECT_EQ(context.lookup("b"), Value::integer(1));
    EXPECT_EQ(context.lookup("c"), Value::string("safe"));
    EXPECT_TRUE(context.lookup("d").is_undefined());
}

TEST(TemplateEnvironment, ParsesEachTemplateOncePerEnvironment) {
    // The counter is shared, so the loader stored in the environment and the test see the same
    // count.
    auto loads = std::make_shared<std::atomic<int>>(0);
    lang::Environment environment;
    environment.set_loader([loads](std::string_view name) -> Expected<std::string> {
        ++*loads;
        // page.html includes part.html twice and is rendered twice, yet there are only two loads
        // in all, one per name. The environment therefore parses each template once and keeps it.
        if (name == "page.html") return std::string("{% include 'part.html' %}{% include 'part.html' %}");
        if (name == "part.html") return std::string("p");
        return lang::fail(ErrorKind::template_not_found, "none");
    });
    lang::Context context;
    EXPECT_EQ(environment.render("page.html", context).value_or("error"), "pp");
    EXPECT_EQ(environment.render("page.html", context).value_or("error"), "pp");
    EXPECT_EQ(loads->load(), 2);
    // Two lookups of the same name give back the same stored template object.
    EXPECT_EQ(*environment.get_template("page.html"), *environment.get_template("page.html"));
    EXPECT_EQ(lang::template_source(**environment.get_template("part.html")), "p");
}

// Four threads each render mid.html 50 times from one shared environment, each with its own
// context. Every failed or different output is counted, so the check requires all 200 renders to
// give the expected text.
TEST(TemplateEnvironment, RendersConcurrentlyFromOneEnvironment) {
    std::shared_ptr<lang::Environment> environment = library_environment();
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                lang::Context context = context_of(R"({"name":"N"})");
                Expected<std::string> out = environment->render("mid.html", context);
                if (!out || *out != "<title>Base</title>mid[i]") ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

// render_block runs the whole template, inheritance included, then returns one block's output.
// "body" contains the nested "inner", so it gives "mid[i]".
TEST(TemplateEnvironment, RendersOneBlockAfterRunningTheTemplate) {
    std::shared_ptr<lang::Environment> environment = library_environment();
    lang::Context context;
    EXPECT_EQ(environment->render_block("mid.html", "inner", context).value_or("error"), "i");
    EXPECT_EQ(environment->render_block("mid.html", "body", context).value_or("error"), "mid[i]");
    Expected<std::string> missing = environment->render_block("mid.html", "nope", context);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().detail(), "the template has no block named `nope`");
}

TEST(TemplateEnvironment, AutoEscapeFormatterAndRegistrationsAreSettings) {
    lang::Environment environment;
    lang::Context context = context_of(R"({"s":"<'>"})");
    // The callback chooses escaping by template name, so the same source prints raw in mail.txt
    // and escaped in page.html.
    environment.set_auto_escape([](std::string_view name) { return name == "mail.txt" ? lang::AutoEscape::none : lang::AutoEscape::html; });
    EXPECT_EQ(environment.render_source("mail.txt", "{{ s }}", context).value_or("error"), "<'>");
    EXPECT_EQ(environment.render_source("page.html", "{{ s }}", context).value_or("error"), "&lt;&#039;&gt;");

    // From here the formatter writes every printed value. Integers get a "#" prefix and every
    // other value goes to format_value, which still escapes, as the second output shows.
    environment.set_formatter([](std::string& out, State& state, const Value& value) -> Expected<void> {
        if (value.is_integer()) {
            out += fmt::format("#{}", *value.as_int());
            return {};
        }
        return lang::format_value(out, state, value);
    });
    EXPECT_EQ(environment.render_source("page.html", "{{ 7 }} {{ s }}", context).value_or("error"), "#7 &lt;&#039;&gt;");

    // Registering under an existing name replaces the built-in filter, and its safe result isn't
    // escaped, so "E" prints as it is.
    environment.add_filter("escape", [](State&, const Value&, Args&) -> Expected<Value> { return Value::safe_string("E"); });
    EXPECT_EQ(environment.render_source("page.html", "{{ s|escape }}", context).value_or("error"), "E");
    // The globals keep their order. The replaced "range" keeps first place, and the new "app_name"
    // comes last, after the built-in "dict" and "namespace".
    environment.add_global("range", Value::string("replaced"));
    environment.add_global("app_name", Value::string("A"));
    std::vector<std::string> names;
    for (const auto& [name, value] : environment.globals()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"range", "dict", "namespace", "app_name"}));
    EXPECT_EQ(environment.global("range"), Value::string("replaced"));
    EXPECT_EQ(environment.global("dict").kind(), lang::ValueKind::plain_object);
}

TEST(TemplateEnvironment, LoaderFailuresKeepTheirCause) {
    lang::Environment environment;
    // The loader fails with its own error carrying a cause. The include on the template's second
    // line reports that line, and source() still leads to the cause's message.
    environment.set_loader([](std::string_view) -> Expected<std::string> {
        return std::unexpected(lang::Error(ErrorKind::invalid_operation, "the view `x` can't be read")
                                   .with_cause(halvern::error::Error::msg("disk on fire")));
    });
    Expected<std::string> out = environment.render_source("t.html", "\n{% include 'x' %}", lang::Context());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().line(), std::optional<std::size_t>(2));
    ASSERT_NE(out.error().source(), nullptr);
    EXPECT_EQ(fmt::format("{}", *out.error().source()), "disk on fire");
}

TEST(TemplateValue, ConvertsJsonBothWays) {
    // 1 must stay an integer and 2.5 a float, and converting back must give JSON equal to the
    // parsed input. An object has no JSON form, so its to_json fails with an error naming its
    // kind.
    constexpr std::string_view kJson = R"({"b":[1,2.5,"x",true,null],"a":{"z":1,"y":2}})";
    Value value = Value::from_json(*halvern::json::parse(kJson));
    EXPECT_EQ(value.kind(), lang::ValueKind::map);
    EXPECT_TRUE(value.get_attr("b").get_item(Value::integer(0)).is_integer());
    EXPECT_TRUE(value.get_attr("b").get_item(Value::integer(1)).is_float());
    Expected<halvern::json::Value> back = value.to_json();
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *halvern::json::parse(kJson));
    Expected<halvern::json::Value> object = Value::object(std::make_shared<Markup>()).to_json();
    ASSERT_FALSE(object);
    EXPECT_EQ(object.error().detail(), "a value of kind plain object can't be written as JSON");
}

TEST(TemplateValue, NamesKindsAsErrorTextsDo) {
    std::vector<std::string_view> names;
    // The list holds one value of each kind, in order. kind_name gives the words that error texts
    // use, such as "number" for an integer and "plain object" for an object without the map shape.
    for (Value value : {Value(), Value::none(), Value::boolean(true), Value::integer(1), Value::string("s"), Value::bytes("b"),
                        Value::sequence({}), Value::map({}), Value::iterator({}), Value::object(std::make_shared<Markup>()),
                        Value::invalid("x")}) {
        names.push_back(lang::kind_name(value.kind()));
    }
    EXPECT_EQ(names, (std::vector<std::string_view>{"undefined", "none", "bool", "number", "string", "bytes", "sequence", "map",
                                                     "iterator", "plain object", "invalid value"}));
    // An object with the map shape reports kind map instead of plain object.
    EXPECT_EQ(Value::object(std::make_shared<Bag>()).kind(), lang::ValueKind::map);
}

}  // namespace
