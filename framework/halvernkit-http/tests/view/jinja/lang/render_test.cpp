/*
 * Renders table-driven template sources with one shared library environment and a fixed JSON data
 * set. The tables cover syntax, statements, filters, tests, globals, escaping, the framework's
 * overrides and agreement with the reference engine. Each RenderCase is an exact string
 * comparison, and errors take part as "error: " plus the full formatted message. Error cases are
 * checked field by field instead: kind, line, the start of the detail and the template named.
 * Separate tests build long or deeply nested sources in code to check the parser's depth bound,
 * elif ladders, clearing of namespaces when a render ends and the display of errors.
 */
#include "fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace {

namespace lang = halvern::view::jinja::lang;
using lang::ErrorKind;
using namespace lang::testing_support;

// Every table renders against this data: items 1 to 3, name "World", a user map with a name and
// two tags, and "html" holding markup so escaping shows.
constexpr std::string_view kCaseData =
    R"({"items":[1,2,3],"name":"World","user":{"name":"Ann","tags":["a","b"]},"html":"<b>"})";

struct RenderCase {
    std::string_view name;
    std::string_view source;
    std::string_view expected;
};

// The environment is built on the first call and then shared, so included and extended templates
// are loaded once for all cases. Errors are formatted in full, with kind and "(in
// case.html:line)", so a table's expected text states the whole message.
std::string render_case(std::string_view source) {
    static const std::shared_ptr<lang::Environment> environment = library_environment();
    lang::Expected<std::string> out = environment->render_source("case.html", source, context_of(kCaseData));
    if (!out) return fmt::format("error: {}", out.error());
    return *out;
}

void check_cases(std::span<const RenderCase> cases) {
    for (const RenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The source is printed beside a failure, and SCOPED_TRACE names the case.
        EXPECT_EQ(render_case(c.source), c.expected) << c.source;
    }
}

// Worked out from Jinja2's documented semantics with its default settings.
constexpr RenderCase kSyntax[] = {
    {"expression", "Hello {{ name }}!", "Hello World!"},
    {"comment", "{# a {{ comment }} #}a", "a"},
    {"one trailing newline dropped", "a\n\n", "a\n"},
    {"blocks not trimmed", "{% if true %}\nx\n{% endif %}\n", "\nx\n"},
    {"whitespace control", "a  {%- if true -%}  b  {%- endif -%}  c {{- ' d' }}", "abc d"},
    {"comment strips", "a {#- c -#} b", "ab"},
    {"raw", "{% raw %}{{ name }}{% if %}{% endraw %}", "{{ name }}{% if %}"},
    {"raw with whitespace control", "a {%- raw %} {{ x }} {% endraw -%} b", "a {{ x }} b"},
    {"string escapes", R"({{ 'a\'b'|length }}{{ "\u00e9" }}{{ 'x' "y" }})", "3éxy"},
    {"division gives a float", "{{ 4/2 }}", "2.0"},
    {"floor division rounds down", "{{ -7//2 }} {{ 10 // 4 }} {{ 10.0 // 4 }}", "-4 2 2.0"},
    {"float display", "{{ 0.1+0.2 }} {{ 1e3 }} {{ 1.5e-7 }} {{ 2.0**60 }}", "0.30000000000000004 1000.0 1.5e-07 1.152921504606847e+18"},
    {"modulo takes the divisor's sign", "{{ 7 % 3 }} {{ -7 % 3 }}", "1 2"},
    {"power", "{{ 2**10 }} {{ 2**-1 }} {{ 1_000 }}", "1024 0.5 1000"},
    {"precedence", "{{ 1 + 2 * 3 }} {{ (1 + 2) * 3 }} {{ -1|abs }} {{ 2 ** 3 ** 2 }}", "7 9 1 64"},
    {"concatenation", "{{ 'a' ~ 1 ~ 2.5 }}", "a12.5"},
    {"lists and tuples", "{{ [1, 2] + [3] }} {{ (1, 2)|length }} {{ {'a': 1}['a'] }}", "[1, 2, 3] 2 1"},
    {"attributes and items", "{{ user.name }} {{ user['name'] }} {{ user.tags[1] }} {{ user.tags.0 }} {{ items[-1] }}",
     "Ann Ann b a 3"},
    {"slices", "{{ items[1:] }} {{ items[::-1] }} {{ name[:3] }} {{ name[-2:] }}", "[2, 3] [3, 2, 1] Wor ld"},
    {"conditional expression", "{{ 1 if items else 2 }} {{ 'a' if 0 else 'b' if 1 else 'c' }}", "1 b"},
    {"membership", "{{ 3 in items }} {{ 'or' in name }} {{ 'name' in user }} {{ 5 not in items }}", "true true true true"},
    {"logic returns operands", "{{ not items }} {{ items and 'y' }} {{ 0 or 'z' }}", "false y z"},
    {"comparisons", "{{ 1 < 2 }} {{ 'a' >= 'b' }} {{ 1 == 1.0 }} {{ [1, 2] < [1, 3] }}", "true false true true"},
    {"map methods", "{% for k, v in {'a': 1, 'b': 2}.items() %}{{ k }}={{ v }};{% endfor %}{{ user.get('x', 0) }}",
     "a=1;b=2;0"},
    {"string methods", "{{ ' a '.strip() }}{{ 'a,b'.split(',')|length }}{{ name.startswith('Wo') }}", "a2true"},
};

// Worked numbers: on the first pass loop.index is 1, index0 0, revindex 3 and revindex0 2, then
// first is true, last is false and length is 3, printed as "1032truefalse3". The loop filter keeps
// 1 and 3, so loop.length is 2 and the output is "12" then "32". A set inside a for leaves the
// outer x at 1, while a set inside an if reaches the template. A namespace carries the total 1 + 2
// + 3 = 6 out of the loop.
constexpr RenderCase kStatements[] = {
    {"for else", "{% for i in [] %}x{% else %}empty{% endfor %}", "empty"},
    {"loop variables",
     "{% for i in items %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.revindex0 }}{{ loop.first }}"
     "{{ loop.last }}{{ loop.length }}|{% endfor %}",
     "1032truefalse3|2121falsefalse3|3210falsetrue3|"},
    {"cycle, previtem, nextitem",
     "{% for i in items %}{{ loop.cycle('a', 'b') }}{{ loop.previtem|default('-') }}{{ loop.nextitem|default('-') }} {% endfor %}",
     "a-2 b13 a2- "},
    {"loop filter counts the kept items", "{% for i in items if i is odd %}{{ i }}{{ loop.length }}{% endfor %}", "1232"},
    {"filtered loop with nothing left takes else", "{% for i in items if i > 5 %}{{ i }}{% else %}none{% endfor %}", "none"},
    {"unpacking", "{% for a, b in [[1, 2], [3, 4]] %}{{ a + b }}{% endfor %}", "37"},
    {"nested loops", "{% for a in [1, 2] %}{% for b in 'xy' %}{{ a }}{{ b }}{{ loop.index }}{% endfor %}{{ loop.index }}{% endfor %}",
     "1x11y212x12y22"},
    {"loop over a map gives its keys", "{% for k in user %}{{ k }},{% endfor %}", "name,tags,"},
    {"a set in a loop stays there", "{% set x = 1 %}{% for i in items %}{% set x = i %}{% endfor %}{{ x }}", "1"},
    {"namespace carries out of a loop",
     "{% set ns = namespace(total=0) %}{% for i in items %}{% set ns.total = ns.total + i %}{% endfor %}{{ ns.total }}", "6"},
    {"a set in an if is the template's", "{% if true %}{% set y = 5 %}{% endif %}{{ y }}", "5"},
    {"tuple set", "{% set a, b = 1, 2 %}{{ a }}{{ b }}", "12"},
    {"block set is safe", "{% set greeting %}Hi <b>{{ html }}</b>{% endset %}{{ greeting }}", "Hi <b>&lt;b&gt;</b>"},
    {"block set with a filter", "{% set shout | upper %}hey {{ name }}{% endset %}{{ shout }}", "HEY WORLD"},
    {"elif", "{% if 0 %}a{% elif items|length > 2 %}b{% else %}c{% endif %}", "b"},
    {"macro with defaults",
     "{% macro tag(name, cls='x') %}<{{ name }} class=\"{{ cls }}\">{% endmacro %}{{ tag('p') }}{{ tag('i', cls='y') }}{{ tag(name='b') }}",
     "<p class=\"x\"><i class=\"y\"><b class=\"x\">"},
    {"a missing macro argument is undefined", "{% macro m(a, b) %}{{ b is defined }}{% endmacro %}{{ m(1) }}", "false"},
    {"macro output is safe", "{% macro m() %}<b>{% endmacro %}{{ m() }}{{ m()|length }}", "<b>3"},
    {"macro defaults see earlier parameters", "{% macro m(a, b=a * 2) %}{{ b }}{% endmacro %}{{ m(4) }}", "8"},
    {"call block", "{% macro box() %}[{{ caller() }}]{% endmacro %}{% call box() %}in {{ name }}{% endcall %}", "[in World]"},
    {"call block with arguments",
     "{% macro each(xs) %}{% for x in xs %}{{ caller(x) }}{% endfor %}{% endmacro %}"
     "{% call(v) each(items) %}<{{ v * 2 }}>{% endcall %}",
     "<2><4><6>"},
    {"call block sees the loop around it",
     "{% macro wrap() %}({{ caller() }}){% endmacro %}{% for i in items %}{% call wrap() %}{{ i }}{% endcall %}{% endfor %}",
     "(1)(2)(3)"},
    {"recursive macro", "{% macro count(n) %}{{ n }}{% if n > 0 %}{{ count(n - 1) }}{% endif %}{% endmacro %}{{ count(3) }}",
     "3210"},
    {"macro sees the template's data", "{% macro greet() %}Hi {{ name }}{% endmacro %}{{ greet() }}", "Hi World"},
    {"macro doesn't see its caller's loop",
     "{% macro show() %}{{ i is defined }}{% endmacro %}{% for i in [1] %}{{ show() }}{% endfor %}", "false"},
    {"macro defined in a loop keeps that loop's names",
     "{% for i in [7] %}{% macro show() %}{{ i }}{% endmacro %}{{ show() }}{% endfor %}", "7"},
    {"include sees the data and the loop", "{% for item in items %}{% include 'item.html' %}{% endfor %}", "[1World][2World][3World]"},
    {"include ignore missing", "a{% include 'nothing.html' ignore missing %}b", "ab"},
    {"import as", "{% import 'macros.html' as m %}{{ m.hello(name) }}{{ m.version }}", "Hello World!2"},
    {"from import", "{% from 'macros.html' import hello as hi, version %}{{ hi('Ann') }}{{ version }}", "Hello Ann!2"},
    {"imports don't see the data", "{% from 'macros.html' import who %}{{ who() }}", "false"},
    {"extends, blocks, super",
     "{% extends 'base.html' %}{% block title %}Child - {{ super() }}{% endblock %}{% block body %}<p>{{ name }}</p>{% endblock %}",
     "<title>Child - Base</title><p>World</p>"},
    {"three levels", "{% extends 'mid.html' %}{% block inner %}{{ super() }}I{% endblock %}", "<title>Base</title>mid[iI]"},
    {"a child's top-level set reaches the parent",
     "{% extends 'base.html' %}{% set title = 'T' %}{% block title %}{{ title }}{% endblock %}", "<title>T</title>"},
    {"a child's text outside blocks is dropped", "{% extends 'base.html' %}ignored{{ missing }}{% block body %}B{% endblock %}",
     "<title>Base</title>B"},
    {"blocks render in place without extends", "a{% block x %}b{% endblock %}c", "abc"},
};

// Worked numbers: center(5) of 'ab' leaves 3 spaces, two before and one after. `0|d('z')` keeps 0
// because it is defined, and `none|d('n')` keeps none, which prints nothing. A bare round takes
// 42.55 to 43.0 but 2.5 to 2.0, a half going to even, and the integer 3 stays 3.
// 'short'|truncate(3) is kept whole although it is longer than 3, while the call whose fourth
// argument is 0 is cut to whole words ending in '!'.
constexpr RenderCase kFilters[] = {
    {"abs", "{{ -3|abs }} {{ -2.5|abs }}", "3 2.5"},
    {"batch", "{{ [1, 2, 3, 4, 5]|batch(2)|list }} {{ [1, 2, 3]|batch(2, 0)|list }}", "[[1, 2], [3, 4], [5]] [[1, 2], [3, 0]]"},
    {"capitalize", "{{ 'hello WORLD'|capitalize }}", "Hello world"},
    {"center", "[{{ 'ab'|center(6) }}][{{ 'ab'|center(5) }}]", "[  ab  ][  ab ]"},
    {"count and length", "{{ items|count }} {{ 'héllo'|length }} {{ user|length }}", "3 5 2"},
    {"default", "{{ missing|default('d') }} {{ ''|default('e', true) }} {{ 0|d('z') }} {{ none|d('n') }}", "d e 0 "},
    {"dictsort", "{% for k, v in {'b': 1, 'A': 2}|dictsort %}{{ k }}{{ v }}{% endfor %} "
                 "{% for k, v in {'x': 2, 'y': 1}|dictsort(by='value') %}{{ k }}{% endfor %}",
     "A2b1 yx"},
    {"first and last", "{{ items|first }}{{ items|last }}{{ 'abc'|first }}", "13a"},
    {"float", "{{ '3.5'|float + 1 }} {{ 'x'|float }} {{ 2|float }}", "4.5 0.0 2.0"},
    {"format", "{{ '%s-%d'|format('a', 3) }} {{ '%.2f'|format(1.239) }} {{ '%(x)s!'|format(x=1) }}", "a-3 1.24 1!"},
    {"indent", "{{ \"a\nb\n\nc\"|indent(2) }}|{{ \"a\nb\"|indent(first=true) }}", "a\n  b\n\n  c|    a\n    b"},
    {"int", "{{ '42'|int + 1 }} {{ '4.7'|int }} {{ 'x'|int(-1) }} {{ '0x1A'|int(base=16) }} {{ 3.9|int }} {{ true|int }}",
     "43 4 -1 26 3 1"},
    {"items", "{% for k, v in {'a': 1, 'b': 2}|items %}{{ k }}{{ v }}{% endfor %}", "a1b2"},
    {"join", "{{ items|join(', ') }} {{ [user, user]|join('/', attribute='name') }} {{ items|join }}", "1, 2, 3 Ann/Ann 123"},
    {"join escapes plain text once", "{{ ['<a>', '&']|join('|') }}", "&lt;a&gt;|&amp;"},
    {"join with markup", "{{ ['<a>'|safe, '&']|join('<br>') }}", "<a>&lt;br&gt;&amp;"},
    {"lower and upper", "{{ 'ABC'|lower }} {{ 'straße'|upper }} {{ 'Ärger'|lower }}", "abc STRASSE ärger"},
    {"list", "{{ 'ab'|list }} {{ user|list }}", "[&#039;a&#039;, &#039;b&#039;] [&#039;name&#039;, &#039;tags&#039;]"},
    {"map", "{{ [user, {'name': 'Bo'}]|map(attribute='name')|join(',') }} {{ ['a', 'b']|map('upper')|join }} "
            "{{ [{}]|map(attribute='x', default='-')|join }} {{ ['x']|map('replace', 'x', 'y')|join }}",
     "Ann,Bo AB - y"},
    {"max and min", "{{ [3, 1, 2]|max }}{{ [3, 1, 2]|min }} {{ ['b', 'A', 'c']|max }} {{ ['b', 'A', 'c']|min }} "
                    "{{ [{'n': 2}, {'n': 5}]|max(attribute='n') }}",
     "31 c A {&#039;n&#039;: 5}"},
    {"select and reject", "{{ items|select('odd')|join }} {{ items|reject('odd')|join }} {{ [0, 1, '', 'a']|select|list|length }} "
                          "{{ items|select('divisibleby', 3)|join }} {{ items|select('gt', 1)|join }}",
     "13 2 2 3 23"},
    {"selectattr and rejectattr",
     "{% set rows = [{'a': 1, 'ok': true}, {'a': 2, 'ok': false}] %}{{ rows|selectattr('ok')|map(attribute='a')|join }}"
     "{{ rows|rejectattr('ok')|map(attribute='a')|join }}{{ rows|selectattr('a', 'gt', 1)|map(attribute='a')|join }}",
     "122"},
    {"replace", "{{ 'aaa'|replace('a', 'b', 2) }} {{ 'abc'|replace('b', '<') }}", "bba a&lt;c"},
    {"reverse", "{{ 'abc'|reverse }} {{ items|reverse|join }}", "cba 321"},
    {"round", "{{ 42.55|round }} {{ 42.55|round(1, 'floor') }} {{ 2.5|round }} {{ 1.21|round(1, 'ceil') }} {{ 3|round }}",
     "43.0 42.5 2.0 1.3 3"},
    {"safe", "{{ html|safe }} {{ html ~ '<i>'|safe }}", "<b> &lt;b&gt;<i>"},
    {"slice", "{% for col in [1, 2, 3, 4, 5]|slice(2) %}{{ col|join }};{% endfor %}", "123;45;"},
    {"sort", "{{ ['b', 'A', 'c']|sort|join }} {{ [3, 1, 2]|sort(reverse=true)|join }} "
             "{{ [{'n': 2}, {'n': 1}]|sort(attribute='n')|map(attribute='n')|join }} {{ ['b', 'A']|sort(case_sensitive=true)|join }}",
     "Abc 321 12 Ab"},
    {"string", "{{ 12|string ~ 3 }} {{ (12|string)|length }}", "123 2"},
    {"striptags", "{{ '<p>a  <b>b</b></p><!-- c -->\n c &amp; d'|striptags }}", "a b c &amp; d"},
    {"sum", "{{ items|sum }} {{ [{'v': 1.5}, {'v': 2}]|sum(attribute='v') }} {{ items|sum(start=10) }}", "6 3.5 16"},
    {"title", "{{ 'hello wORLD-foo (bar)'|title }}", "Hello World-Foo (Bar)"},
    {"trim", "[{{ '  x  '|trim }}] [{{ 'xxaxx'|trim('x') }}]", "[x] [a]"},
    {"truncate", "{{ 'foo bar baz qux'|truncate(9) }} {{ 'foo bar baz qux'|truncate(9, true) }} {{ 'short'|truncate(3) }} "
                 "{{ 'foo bar baz qux'|truncate(11, false, '!', 0) }}",
     "foo... foo ba... short foo bar!"},
    {"truncate counts code points", "{{ 'héllo wörld ünd mehr'|truncate(10) }} {{ 'ééééééééééééééééé'|truncate(5, true, '') }}",
     "héllo... ééééé"},
    {"unique", "{{ ['a', 'A', 'b', 'a']|unique|join }} {{ ['a', 'A']|unique(case_sensitive=true)|join }}", "ab aA"},
    {"wordcount", "{{ 'one, two  three'|wordcount }}", "3"},
    {"escape", "{{ '<&>'|e }} {{ '<'|escape|escape }} {{ 3|e }}", "&lt;&amp;&gt; &lt; 3"},
};

// 1.0 is not an integer although it equals 1, 0 is not `false` although it is falsy, and `'12' is
// lower` is false, like the mixed-case 'aBc'.
constexpr RenderCase kTests[] = {
    {"defined", "{{ x is defined }}{{ name is defined }}{{ x is undefined }}", "falsetruetrue"},
    {"none and booleans", "{{ none is none }}{{ true is boolean }}{{ 1 is boolean }}{{ true is true }}{{ false is false }}{{ 0 is false }}",
     "truetruefalsetruetruefalse"},
    {"numbers and strings", "{{ 1 is number }}{{ 1.5 is float }}{{ 1 is integer }}{{ 1.0 is integer }}{{ 'a' is string }}",
     "truetruetruefalsetrue"},
    {"containers", "{{ user is mapping }}{{ items is sequence }}{{ 'ab' is iterable }}{{ 3 is iterable }}{{ range is callable }}"
                   "{{ name is callable }}",
     "truetruetruefalsetruefalse"},
    {"arithmetic", "{{ 4 is even }}{{ 3 is odd }}{{ 9 is divisibleby 3 }}{{ 9 is divisibleby(4) }}", "truetruetruefalse"},
    {"comparisons", "{{ 2 is eq 2 }}{{ 2 is ne 2 }}{{ 1 is lt 2 }}{{ 2 is le 2 }}{{ 3 is gt 2 }}{{ 1 is ge 2 }}{{ 2 is in items }}",
     "truefalsetruetruetruefalsetrue"},
    {"identity and case", "{{ none is sameas none }}{{ items is sameas items }}{{ 'abc' is lower }}{{ 'ABC' is upper }}{{ 'aBc' is lower }}"
                          "{{ '12' is lower }}",
     "truetruetruetruefalsefalse"},
    {"negated", "{{ 3 is not odd }}{{ x is not defined }}", "falsetrue"},
};

// range(1, 7, 2) gives 1, 3 and 5. range(10, 0, -3) stops at 1, before reaching 0. range(5, 0)
// with the default step is empty. The range just below the largest 64-bit integer holds exactly
// one number, 9223372036854775806.
constexpr RenderCase kGlobals[] = {
    {"range", "{{ range(3)|join }} {{ range(1, 7, 2)|join(',') }} {{ range(3, 0, -1)|list }}", "012 1,3,5 [3, 2, 1]"},
    {"dict", "{{ dict(a=1, b=2)|length }} {{ dict(a=1).a }}", "2 1"},
    {"namespace", "{% set ns = namespace(a=1) %}{% set ns.b = 2 %}{{ ns.a + ns.b }}", "3"},
    {"a namespace holding itself", "{% set ns = namespace() %}{% set ns.me = ns %}{{ ns.me.me is defined }}", "true"},
    {"a namespace holding a macro that sees it",
     "{% for i in [1] %}{% set ns = namespace(n=i) %}{% macro m() %}{{ ns.n }}{% endmacro %}{% set ns.m = m %}"
     "{{ ns.m() }}{% endfor %}",
     "1"},
    {"range bounds", "{{ range(100000)|length }} {{ range(5, 0)|length }} {{ range(0, 10, 3)|list }} {{ range(10, 0, -3)|list }}",
     "100000 0 [0, 3, 6, 9] [10, 7, 4, 1]"},
    {"range near the integer limits", "{{ range(9223372036854775806, 9223372036854775807)|list }}", "[9223372036854775806]"},
};

// Adding plain data to a safe text escapes only the plain side, so "<i>" stays and "<b>" becomes
// "&lt;b&gt;".
constexpr RenderCase kEscaping[] = {
    {"data is escaped", "{{ html }}", "&lt;b&gt;"},
    {"quotes", "{{ '\"' ~ \"'\" }}", "&quot;&#039;"},
    {"numbers pass", "{{ 5 > 3 }} {{ 1.5 }}", "true 1.5"},
    {"safe concatenation escapes the plain side", "{{ '<i>'|safe + html }}", "<i>&lt;b&gt;"},
};

// The overrides of Jinja2's defaults that this framework's templates rely on.
constexpr RenderCase kOverrides[] = {
    {"none prints nothing", "[{{ none }}]", "[]"},
    {"booleans print lower-case", "{{ true }} {{ false }} {{ 1 == 1 }}", "true false true"},
    {"escaping of the five characters", "{{ \"<'&\\\">\" }}", "&lt;&#039;&amp;&quot;&gt;"},
    {"an undefined name tests false", "{% if missing %}a{% else %}b{% endif %}", "b"},
    {"escape filter on none", "[{{ none|e }}{{ none|escape }}]", "[]"},
    {"escape filter output is not escaped again", "{{ '<'|e }}", "&lt;"},
    {"containers write none and booleans as the template does", "{{ [true, none, 'a'] }}", "[true, none, &#039;a&#039;]"},
    {"concatenating none adds nothing", "{{ 'a' ~ none }}", "a"},
};

// Cases where the engine once differed from the reference engine of its syntax, with the
// reference's output.
constexpr RenderCase kReference[] = {
    {"an integer after a dot is a step", "{% set grid = [[1, 2], [3, 4]] %}{{ grid.0.1 }} {{ grid.1.0 }} {{ items.2 }} {{ 0.5 }}",
     "2 3 3 0.5"},
    {"comparisons chain", "{{ 5 > 3 > 2 }} {{ 1 < 2 < 2 }} {{ 1 == 1 != 2 }} {{ 1 <= 1 >= 0 > -1 }}", "true false true true"},
    {"a chain with one false link", "{% set n = 3 %}{% if 0 < n < 2 %}in{% else %}out{% endif %}", "out"},
    {"membership chains", "{{ 1 in [1] in [[1]] }} {{ 3 not in [1] not in [[1]] }} {{ 'a' in 'ab' in ['ab'] }}",
     "true false true"},
    {"a chain evaluates each operand once",
     "{% set ns = namespace(n=0) %}{% macro two() %}{% set ns.n = ns.n + 1 %}2{% endmacro %}"
     "{{ 1 < two()|int < 3 }}{{ ns.n }}",
     "true1"},
    {"a chain stops at its first false link",
     "{% set ns = namespace(n=0) %}{% macro two() %}{% set ns.n = ns.n + 1 %}2{% endmacro %}"
     "{{ 3 < 2 < two()|int }}{{ ns.n }}",
     "false0"},
    {"round takes the exact binary value",
     "{{ 0.05|round(1) }} {{ 0.15|round(1) }} {{ 0.45|round(1) }} {{ 2.675|round(2) }} {{ 1.005|round(2) }}",
     "0.1 0.1 0.5 2.67 1.0"},
    {"round at one place",
     "{{ 0.25|round(1) }} {{ 0.35|round(1) }} {{ 0.55|round(1) }} {{ 0.65|round(1) }} {{ 0.75|round(1) }} "
     "{{ 0.85|round(1) }} {{ 0.95|round(1) }}",
     "0.2 0.3 0.6 0.7 0.8 0.8 0.9"},
    {"round takes exact halves to even", "{{ 2.5|round }} {{ 3.5|round }} {{ -0.5|round }} {{ 0.125|round(2) }}",
     "2.0 4.0 -0.0 0.12"},
    {"round before the point",
     "{{ 1250.0|round(-2) }} {{ 1350.0|round(-2) }} {{ 1250.5|round(-2) }} {{ -1251.0|round(-2) }} {{ 960.0|round(-3) }}",
     "1200.0 1400.0 1300.0 -1300.0 1000.0"},
    {"round past the digits a double has", "{{ 1.5|round(400) }} {{ 1.5|round(-400) }} {{ 2.675|round(2, 'floor') }}",
     "1.5 0.0 2.67"},
    {"int of a float past 64 bits", "{{ 1e19|int }} {{ -1e19|int }} {{ 9.9|int }} {{ -9.9|int }} {{ '12.7'|int }}",
     "1e+19 -1e+19 9 -9 12"},
    {"int of text past 64 bits", "{{ '1e300'|int }} {{ '-1e300'|int }}", "1e+300 -1e+300"},
    {"tests of whole floats past 64 bits", "{{ 1e300 is even }} {{ 1e300 is odd }} {{ 1e300 is divisibleby(2) }}",
     "true false true"},
    {"divisible by minus one", "{{ (-9223372036854775807 - 1) is divisibleby(-1) }} {{ 7 is divisibleby(-1) }}",
     "true true"},
    {"truncate to the largest length", "{{ 'abc'|truncate(9223372036854775807) }}", "abc"},
    {"replace in safe text as written", "{{ '<i>'|safe|replace('<', '[') }} {{ '<i>'|replace('<', '[') }}",
     "[i> [i&gt;"},
    {"replace escapes what it puts in safe text", "{{ '<i>'|safe|replace('i', '<b>') }} {{ '<i>'|safe|replace('i', '<b>'|safe) }}",
     "<&lt;b&gt;> <<b>>"},
};

// Worked examples from the syntax table: -7//2 is -4 because floor division rounds down, and -7 %
// 3 is 2 to match it. `2 ** 3 ** 2` groups from the left, (2**3)**2 = 64 rather than 2**9 = 512.
// 4/2 gives the float 2.0, and of two trailing newlines only one is dropped.
TEST(TemplateRender, FollowsTheLanguage) { check_cases(kSyntax); }
// 2.675 and 1.005 are stored as doubles just below their written values, so rounding to two places
// gives 2.67 and 1.0. 0.125 is an exact half and goes to even as 0.12. Each call of two() adds 1
// to ns.n. A count of 1 shows the middle operand of a chain ran once, and 0 shows that a chain
// which fails at `3 < 2` never evaluates it.
TEST(TemplateRender, AgreesWithTheReferenceEngine) { check_cases(kReference); }

// A ladder of `elif`s is one statement however long it is.
TEST(TemplateRender, ElifLadderIsNoNesting) {
    // The ladder is 200 `elif`s after the `if`, all in one statement. n is 150, so the 150th
    // `elif` matches and prints "150".
    std::string ladder = "{% set n = 150 %}{% if n == 0 %}0";
    for (int i = 1; i <= 200; ++i) ladder += fmt::format("{{% elif n == {} %}}{}", i, i);
    ladder += "{% else %}none{% endif %}";
    EXPECT_EQ(render_case(ladder), "150");
    // The first "150" in the text is the one in the set, so replacing it makes n 999. No branch
    // matches, and the else prints "none".
    EXPECT_EQ(render_case(ladder.replace(ladder.find("150"), 3, "999")), "none");
    // A block inside an elif body renders in place. An undefined name in an elif condition is an
    // error reported on its line.
    EXPECT_EQ(render_case("{% if false %}a{% elif true %}{% block b %}in{% endblock %}{% endif %}"), "in");
    EXPECT_EQ(render_case("{% if false %}a{% elif missing.x %}b{% endif %}"), "error: undefined value: `missing` is undefined (in case.html:1)");
}
TEST(TemplateRender, RunsStatements) { check_cases(kStatements); }
TEST(TemplateRender, AppliesFilters) { check_cases(kFilters); }
TEST(TemplateRender, AppliesTests) { check_cases(kTests); }
TEST(TemplateRender, ProvidesGlobals) { check_cases(kGlobals); }
TEST(TemplateRender, EscapesHtml) { check_cases(kEscaping); }
// Under the overrides, none prints nothing, including through `e` and `~`. Booleans print in lower
// case, inside containers too. Five characters are escaped, the single quote among them as &#039;.
// An undefined name tested in an `if` is false rather than an error.
TEST(TemplateRender, AppliesTheFrameworkOverrides) { check_cases(kOverrides); }

// An expected error gives the kind, the line, the start of the detail and the template named,
// which defaults to case.html. Cases raised inside an included or self-referring template name
// that template instead.
struct RenderErrorCase {
    std::string_view name;
    std::string_view source;
    ErrorKind kind;
    std::size_t line;
    std::string_view detail;
    std::string_view in_template = "case.html";
};

constexpr RenderErrorCase kErrors[] = {
    {"syntax error line", "line1\n{{ name }\n", ErrorKind::syntax, 2, "the expression tag is not closed"},
    {"unclosed statement", "{% for x in items %}\n{% endif %}", ErrorKind::syntax, 2, "unknown statement `endif`"},
    {"missing end", "{% if true %}\nx", ErrorKind::syntax, 2, "unexpected end of template, expected `elif`"},
    {"bad token", "{{ 1 +* 2 }}", ErrorKind::syntax, 1, "unexpected `*`, expected an expression"},
    {"undefined printed", "a\n\n{{ missing }}", ErrorKind::undefined, 3, "`missing` is undefined"},
    {"undefined iterated", "\n{% for x in missing %}{% endfor %}", ErrorKind::undefined, 2, "`missing` is undefined"},
    {"attribute of undefined", "{{ missing.attr }}", ErrorKind::undefined, 1, "`missing` is undefined"},
    {"not callable", "{{ name() }}", ErrorKind::invalid_operation, 1, "string is not callable"},
    {"unknown function", "{{ nope() }}", ErrorKind::unknown_function, 1, "`nope` is unknown"},
    {"unknown filter", "\n{{ name|nope }}", ErrorKind::unknown_filter, 2, "no filter named `nope`"},
    {"unknown test", "{{ name is nope }}", ErrorKind::unknown_test, 1, "no test named `nope`"},
    {"unknown method", "{{ user.nope() }}", ErrorKind::unknown_method, 1, "map has no method named nope"},
    {"missing include", "{% include 'missing.html' %}", ErrorKind::template_not_found, 1, "no template named `missing.html`"},
    {"the missing else of a conditional", "{{ 'x' if false }}", ErrorKind::undefined, 1, "an undefined value can't be printed"},
    {"division by zero", "{{ 1 / 0 }}", ErrorKind::invalid_operation, 1, "division by zero"},
    {"unsupported operands", "{{ 'a' + 1 }}", ErrorKind::invalid_operation, 1, "the `+` operator can't combine string and number"},
    {"too many filter arguments", "{{ 42|upper(1) }}", ErrorKind::too_many_arguments, 1, "1 positional arguments given, at most 0 taken"},
    {"unknown keyword", "{{ items|join(sep=',') }}", ErrorKind::too_many_arguments, 1, "unexpected keyword argument `sep`"},
    {"missing filter argument", "{{ items|batch }}", ErrorKind::missing_argument, 1, "missing argument `linecount`"},
    {"too many macro arguments", "{% macro m(a) %}{% endmacro %}{{ m(1, 2) }}", ErrorKind::too_many_arguments, 1,
     "`m` takes 1 arguments, 2 given"},
    {"argument of the wrong kind", "{{ range('a') }}", ErrorKind::bad_argument, 1, "`range` takes integers, not string"},
    {"assigning to a non-namespace", "{% set user.name = 1 %}", ErrorKind::invalid_operation, 1,
     "`user` is not a namespace: only a namespace's attributes can be set"},
    {"error inside an included template", "x\n{% include 'broken.html' %}", ErrorKind::undefined, 2, "`missing` is undefined",
     "broken.html"},
    {"endless macro recursion", "{% macro r() %}{{ r() }}{% endmacro %}{{ r() }}", ErrorKind::recursion_limit, 1,
     "templates nest deeper than 100 levels"},
    {"a template including itself", "{% include 'self.html' %}", ErrorKind::recursion_limit, 1, "templates nest deeper than 100 levels",
     "self.html"},
    {"a template extending itself", "{% extends 'loop.html' %}", ErrorKind::recursion_limit, 1, "templates nest deeper than 100 levels",
     "loop.html"},
    {"a range too long", "{{ range(100001) }}", ErrorKind::invalid_operation, 1,
     "`range` makes at most 100000 numbers, and this one would make 100001"},
    {"a range across all integers", "{{ range(-9223372036854775807, 9223372036854775807, 2) }}", ErrorKind::invalid_operation, 1,
     "`range` makes at most 100000 numbers, and this one would make 9223372036854775807"},
};

// Every case renders with the same data. The ASSERT inside the loop ends the whole test at the
// first case that renders without error.
TEST(TemplateRender, ReportsErrorsWithKindAndLine) {
    std::shared_ptr<lang::Environment> environment = library_environment();
    for (const RenderErrorCase& c : kErrors) {
        SCOPED_TRACE(c.name);
        lang::Expected<std::string> out = environment->render_source("case.html", c.source, context_of(kCaseData));
        // If the render succeeds when it shouldn't, its output is printed with the failure.
        ASSERT_FALSE(out) << *out;
        EXPECT_EQ(out.error().kind(), c.kind) << fmt::format("{}", out.error());
        EXPECT_EQ(out.error().line(), std::optional<std::size_t>(c.line)) << fmt::format("{}", out.error());
        // Only the start of the detail is compared, so a longer message still matches.
        EXPECT_TRUE(out.error().detail().starts_with(c.detail)) << out.error().detail();
        EXPECT_EQ(out.error().template_name(), c.in_template);
    }
}

// Concatenates part the given number of times, and zero times gives an empty string.
std::string repeated(std::string_view part, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// Templates nested deeper than the bound are refused when parsed, with the line of the place,
// rather than overflowing the stack; nesting below it renders, and so does an `elif` ladder of any
// length, which is no nesting.
TEST(TemplateRender, BoundsNestingDepth) {
    std::shared_ptr<lang::Environment> environment = library_environment();
    struct Case {
        std::string name;
        std::string source;
        std::string expected;  // the output, or the start of the syntax error's detail
    };
    // deep is the message for nested statements and for bracketed or unary nesting, and high is
    // the one for long chains of operators, filters or attribute steps.
    const std::string deep = "statements and expressions nest deeper than 100 levels";
    const std::string high = "an expression nests deeper than 100 levels";
    // Each form nested 5000 deep is refused when parsed, and so is each 100000-link chain. The
    // last case stays within the bound with 40 parentheses, 40 ifs and 60 additions, and renders
    // "1", "x" and 0 + 60 as "1x60".
    const Case cases[] = {
        {"parentheses", "\n{{ " + repeated("(", 5000) + "1" + repeated(")", 5000) + " }}", deep},
        {"lists", "{{ " + repeated("[", 5000) + repeated("]", 5000) + " }}", deep},
        {"unary minus", "{{ " + repeated("-", 5000) + "1 }}", deep},
        {"not", "{{ " + repeated("not ", 5000) + "1 }}", deep},
        {"statements", repeated("{% if true %}", 5000) + repeated("{% endif %}", 5000), deep},
        {"elif", "{% if false %}" + repeated("{% elif false %}", 5000) + "{% else %}end{% endif %}", "end"},
        {"a long chain of operators", "\n\n{{ 1" + repeated(" + 1", 100000) + " }}", high},
        {"a long chain of filters", "{{ 'a'" + repeated("|upper", 100000) + " }}", high},
        {"a long chain of attributes", "{% set x = user" + repeated(".a", 100000) + " %}", high},
        {"nesting within the bound", "{{ " + repeated("(", 40) + "1" + repeated(")", 40) + " }}" + repeated("{% if true %}", 40) +
                                         "x" + repeated("{% endif %}", 40) + "{{ 0" + repeated(" + 1", 60) + " }}",
         "1x60"},
    };
    const std::size_t lines[] = {2, 1, 1, 1, 1, 0, 3, 1, 1, 0};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        lang::Expected<std::string> out = environment->render_source("deep.html", c.source, context_of(kCaseData));
        if (lines[i] == 0) {
            ASSERT_TRUE(out) << fmt::format("{}", out.error());
            EXPECT_EQ(*out, c.expected);
            continue;
        }
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().kind(), ErrorKind::syntax);
        EXPECT_TRUE(out.error().detail().starts_with(c.expected)) << out.error().detail();
        EXPECT_EQ(out.error().line(), std::optional<std::size_t>(lines[i]));
    }
}

// A namespace lives as long as the render: a value it holds, even itself, goes when the render
// ends, so a cycle through it is broken.
TEST(TemplateRender, NamespacesAreEmptiedWhenTheRenderEnds) {
    std::shared_ptr<lang::Environment> environment = library_environment();
    // kept lives outside the render, so it still holds the namespace after the render ends.
    auto kept = std::make_shared<lang::Value>();
    // keep stores its first positional argument outside the render and returns none, which prints
    // nothing, so the output is only ns.me.a, that is 1.
    environment->add_function("keep", [kept](lang::State&, lang::Args& args) -> lang::Expected<lang::Value> {
        *kept = args.positional()[0];
        return lang::Value::none();
    });
    lang::Expected<std::string> out = environment->render_source(
        "case.html", "{% set ns = namespace(a=1) %}{% set ns.me = ns %}{{ keep(ns) }}{{ ns.me.a }}", context_of(kCaseData));
    ASSERT_TRUE(out) << fmt::format("{}", out.error());
    EXPECT_EQ(*out, "1");
    // The value kept outside survives, but both of its attributes are undefined once the render
    // has ended, so the cycle through ns.me is gone.
    ASSERT_FALSE(kept->is_undefined());
    EXPECT_TRUE(kept->get_attr("me").is_undefined());
    EXPECT_TRUE(kept->get_attr("a").is_undefined());
}

TEST(TemplateRender, ErrorDisplaysKindDetailAndPlace) {
    // The undefined name sits on the third line. The formatted error joins the kind name, the
    // detail and "(in page.html:3)".
    lang::Expected<std::string> out = library_environment()->render_source("page.html", "a\n\n{{ missing }}", context_of(kCaseData));
    ASSERT_FALSE(out);
    EXPECT_EQ(fmt::format("{}", out.error()), "undefined value: `missing` is undefined (in page.html:3)");
    // kind_name of an ErrorKind gives the words that begin a formatted error.
    EXPECT_EQ(lang::kind_name(ErrorKind::invalid_operation), "invalid operation");
}

}  // namespace
