/*
 * Renders Jinja views through a test application to check the framework's template globals,
 * filters and helpers: escaping, session-backed CSRF, flashed errors and old input, CSP nonces on
 * asset tags, attribute objects, dates against a frozen clock and route URLs from handler names.
 * The Site fixture owns a temporary base directory, builds the view registry and the app from its
 * config, and writes templates under resources/views. Every render runs inside a request scope
 * made from that app. rebuild() replaces views and app together, so a test calls it after setting
 * routes or adding override files. Failures are matched by the start or a fragment of the error
 * text.
 */
#include <halvern/config/config.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/head/config.hpp>
#include <halvern/head/head.hpp>
#include <halvern/json/parse.hpp>
#include <halvern/session/session.hpp>
#include <halvern/testkit/app.hpp>
#include <halvern/testkit/temp_dir.hpp>
#include <halvern/view/config.hpp>
#include <halvern/view/framework_views.hpp>
#include <halvern/view/jinja/engine.hpp>
#include <halvern/view/jinja/functions.hpp>
#include <halvern/view/view.hpp>

#include "routing/fixture.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

namespace {

namespace view = halvern::view;
namespace lang = halvern::view::jinja::lang;

// Members are built in declaration order, so dir exists before the constructor copies its path
// into config; views and routes start null and are filled by rebuild() or by a test.
struct Site {
    halvern::testkit::TempDir dir{"views"};
    // The same engine object outlives each rebuild(), which lets a test count its cached
    // environments across a new view registry.
    std::shared_ptr<view::jinja::JinjaEngine> engine = std::make_shared<view::jinja::JinjaEngine>();
    std::shared_ptr<halvern::config::Config> config = std::make_shared<halvern::config::Config>();
    halvern::testkit::App app;
    std::shared_ptr<view::config::Views> views;
    std::shared_ptr<halvern::routing::table::RouteTable> routes;

    // The url matches the root_url every request below is given, so app_url, url() and route() all
    // start with it.
    explicit Site(bool debug = false) {
        config->app.base_path = dir.path();
        config->app.debug = debug;
        config->app.url = "https://journal.test";
        rebuild();
    }

    void rebuild() {
        // The base path is the temp dir; templates are read from resources/views under it, where
        // write() puts them.
        view::config::Views building(dir.path());
        building.engine("html", engine);
        // Framework views are reached under the halvern:: prefix, as the mail test's
        // halvern::auth.reset-password shows.
        building.namespace_("halvern", view::config::ViewLocation{view::framework_views()});
        // Sharing empty errors and form_errors objects gives templates these names even without a
        // session; a render's own data or a session's flashed bags take their place.
        view::config::share_value(building, "errors", halvern::json::Value(halvern::json::Object{}));
        view::config::share_value(building, "form_errors", halvern::json::Value(halvern::json::Object{}));
        // register_views reads the config, so config fields must be set before each rebuild.
        views = std::make_shared<view::config::Views>(view::config::register_views(std::move(building), *config));
        halvern::testkit::AppParts parts{.config = *config};
        // head() relies on this config; in these tests it renders <title>Halvern</title>.
        parts.builtins.insert(std::make_shared<halvern::head::config::HeadConfig>());
        app = halvern::testkit::App(std::move(parts));
        app.insert(views);
        // routes is inserted only once a test has set it, so route() sees a table only after a
        // rebuild that follows setting it.
        if (routes) app.insert(routes);
        // The new app's clock runs live; the dates test freezes it afterwards with freeze_at.
        app.clock().unfreeze();
    }

    // Truncates any earlier file of that name so a template can be rewritten between renders;
    // nested names such as vendor/... get their directories made first.
    void write(const std::string& name, std::string_view text) const {
        auto path = dir.path() / "resources" / "views" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::trunc) << text;
    }

    // Renders in a request; with `nonce`, the request's CSP nonce is set first.
    halvern::Result<std::string> render(view::View built, const std::optional<std::string>& nonce = std::nullopt) const {
        // Each render gets a fresh request for / on the same root URL as config.app.url.
        halvern::context::RequestScope::Fields fields;
        fields.root_url = "https://journal.test";
        fields.path = "/";
        auto context = app.context(fields);
        // sync_scope makes this request the current context while the lambda runs, which the nonce
        // setter and the request helpers read.
        return context.sync_scope([&]() -> halvern::Result<std::string> {
            // The nonce is set before rendering because csp_nonce() and the asset tags read it
            // during the render; a false return means no request context was current.
            if (nonce && !view::set_request_csp_nonce(*nonce)) return std::unexpected(halvern::error::Error::internal("no context"));
            auto html = std::move(built).render();
            if (!html) return std::unexpected(html.error());
            return std::move(*html).into_string();
        });
    }
    // `built` rendered for a request whose session holds `data`.
    std::string with_session(view::View built, std::string_view data) const {
        halvern::context::RequestScope::Fields fields;
        fields.root_url = "https://journal.test";
        fields.path = "/";
        auto context = app.context(fields);
        // A session with a 40-character id holding the parsed data; make_current inside the scope
        // is what csrf_token(), error(), old() and session() read.
        auto session = halvern::session::Session::make(std::string(40, 's'), halvern::json::parse(data)->as_object(), false);
        return context.sync_scope([&]() -> std::string {
            session->make_current();
            auto html = std::move(built).render();
            // A failed render comes back as text with an ERROR: prefix, so a test compares one
            // string either way.
            return html ? std::move(*html).into_string() : "ERROR: " + html.error().to_string();
        });
    }
    // Always writes page.html, so each call replaces the last case's template; data defaults to a
    // null value, written as "null" in the tables.
    std::string page(std::string_view text, const halvern::json::Value& data = halvern::json::Value()) const {
        write("page.html", text);
        auto out = render(view::View::make("page", data));
        return out ? *out : "ERROR: " + out.error().to_string();
    }
};

// Dereferences the parse result, so every literal passed here must be valid JSON.
halvern::json::Value json(std::string_view text) { return *halvern::json::parse(text); }

TEST(ViewTemplates, TheFrameworksOverrides) {
    Site site(true);
    struct Case {
        const char* template_text;
        const char* data;
        const char* expected;
    };
    const Case cases[] = {
        {"{{ none }}|{{ true }}|{{ false }}", "null", "|true|false"},
        {"{{ s }}", R"({"s":"<a href='x'>&</a>"})", "&lt;a href=&#039;x&#039;&gt;&amp;&lt;/a&gt;"},
        {"{{ s|e }}|{{ s|escape|e }}|{{ none|escape }}", R"({"s":"<"})", "&lt;|&lt;|"},
        {"{% if nope %}yes{% else %}no{% endif %}", "null", "no"},
        {"{{ app_name }} {{ app_url }} {{ mail_text }}|{{ mail_logo }}|{% if mail_logo %}logo{% else %}name{% endif %}",
         "null", "Halvern https://journal.test false||name"},
        {"{{ s|js }}", R"({"s":"a</script>"})", "JSON.parse(`\\u0022a\\u003C/script\\u003E\\u0022`)"},
        {"{{ s|js }}", R"({"s":"a\\b$`"})", "JSON.parse(`\\u0022a\\\\\\\\b\\u0024\\u0060\\u0022`)"},
        {"{{ errors.email[0] }} {{ errors.name|length }} {{ errors|length }} {% if errors %}t{% endif %}",
         R"({"errors":{"email":["first","second"]}})", "first 0 1 t"},
        {"{{ error('email') }}|{{ error('email', form='login') }}|{{ form_errors.login.email|length }}",
         R"({"errors":{"email":["first"]}})", "first||0"},
        {"{{ errors }}", R"({"errors":"plain"})", "plain"},
        {"{{ old('address.city') }}|{{ old('nope', 'fallback') }}", "null", "|fallback"},
        {"{{ url('/posts/7?x=1') }}", "null", "https://journal.test/posts/7?x=1"},
        {"{{ head() }}", "null", "<title>Halvern</title>"},
        {"{{ csp_nonce() }}|", "null", "|"},
    };
    // The template text is streamed on failure so the failing row can be told apart.
    for (const Case& c : cases) EXPECT_EQ(site.page(c.template_text, json(c.data)), c.expected) << c.template_text;
}

// The request's nonce reaches every tag the asset helpers write and the `csp_nonce()` helper;
// without one, the tags have no nonce attribute and the helper gives empty text.
TEST(ViewTemplates, TheRequestsNonceReachesTheAssetTags) {
    Site site(true);
    std::filesystem::create_directories(site.dir.path() / "public");
    // The hot file under public names a development server; with it, vite() and
    // vite_react_refresh() write the development tags the counts below expect.
    std::ofstream(site.dir.path() / "public" / "hot") << "http://127.0.0.1:5173/\n";
    site.write("page.html", "[{{ csp_nonce() }}]\n{{ vite('a.ts') }}\n{{ vite_react_refresh() }}");
    // Counts overlapping matches too, since each search resumes one character after the last
    // match.
    auto count = [](const std::string& text, std::string_view part) {
        std::size_t found = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
        return found;
    };
    // The nonce holds a quote and <, so the checks also show it is escaped both as text and in
    // attributes: n"<1 appears as n&quot;&lt;1.
    auto with = site.render(view::View::make("page", halvern::json::Value()), std::string("n\"<1"));
    ASSERT_TRUE(with) << with.error().to_string();
    EXPECT_TRUE(with->starts_with("[n&quot;&lt;1]\n")) << *with;
    // The development client, the entry, the reload script and the refresh preamble.
    EXPECT_EQ(count(*with, " nonce=\"n&quot;&lt;1\""), 4u) << *with;
    // Four script tags and four nonce attributes together mean each script written carried the
    // nonce.
    EXPECT_EQ(count(*with, "<script"), 4u) << *with;
    auto without = site.render(view::View::make("page", halvern::json::Value()));
    ASSERT_TRUE(without) << without.error().to_string();
    EXPECT_TRUE(without->starts_with("[]\n")) << *without;
    // With no nonce the word is absent altogether, not even an empty attribute.
    EXPECT_EQ(count(*without, "nonce"), 0u) << *without;
}

TEST(ViewTemplates, TheSessionGivesTheTokenFlashedErrorsAndOldInput) {
    Site site;
    // A token with a quote in it, a nested user with a roles list, error bags flashed per form
    // name, and old input with a nested address.
    constexpr std::string_view kSession =
        R"({"_token":"t\"1","user":{"name":"Ann","roles":["editor"]},)"
        R"("errors":{"default":{"email":["taken","second"]},"login":{"name":["bad"]}},)"
        R"("_old_input":{"email":"ann@example.com","address":{"city":"Oslo"}}})";
    site.write("form.html",
               "{{ csrf_field() }}|{{ csrf_token() }}|{{ error('email') }}|{{ errors.email|length }}|"
               "{{ error('name', form='login') }}|{{ old('email') }}|{{ old('address.city') }}|{{ old('nope', 'x') }}|"
               "{{ session('user.name') }}|{{ session('user.roles.0') }}|{{ session('nope') }}");
    // Output follows the template: hidden token input, the escaped token, the first default-bag
    // email error and its count 2, the login bag's name error, old values by dot path, the
    // fallback x, session values by dot path including list index 0, and empty text for a missing
    // key.
    EXPECT_EQ(site.with_session(view::View::make("form"), kSession),
              R"(<input type="hidden" name="_token" value="t&quot;1" autocomplete="off">|t&quot;1|taken|2|bad|)"
              "ann@example.com|Oslo|x|Ann|editor|");
    // The render's own old input comes first; a field it lacks is still found in the session's.
    EXPECT_EQ(site.with_session(view::View::make("form").with_old_input(json(R"({"email":"own"})").as_object()), kSession),
              R"(<input type="hidden" name="_token" value="t&quot;1" autocomplete="off">|t&quot;1|taken|2|bad|)"
              "own|Oslo|x|Ann|editor|");
    // `errors` is the flashed default bag, `form_errors` every flashed bag.
    site.write("bags.html", "{{ errors|length }}|{{ form_errors|length }}");
    // The default bag has one key, email, and there are two bags, default and login, giving 1|2.
    EXPECT_EQ(site.with_session(view::View::make("bags"), kSession), "1|2");
    // csrf_field can be called directly with a token, and escapes the quote and < inside the value
    // attribute.
    EXPECT_EQ(view::csrf_field(R"(a"<b)").into_string(),
              R"(<input type="hidden" name="_token" value="a&quot;&lt;b" autocomplete="off">)");
}

TEST(ViewTemplates, FailuresTable) {
    Site site(true);
    struct Case {
        const char* template_text;
        const char* data;
        const char* starts;
    };
    // Each row gives the start of the error text: an undefined name fails, data named old or error
    // hides the helper and is refused with a message naming `error` then `old`, calling a data
    // string is invalid, csrf_token() without a session fails, and a missing include names the
    // view.
    const Case cases[] = {
        {"{{ nope }}", "null", "undefined value"},
        {"{{ old('x') }}", R"({"old":"x"})", "`old` is view data here, which hides the `old()` helper: rename the data"},
        {"{{ old('x') }}", R"({"old":"x","error":"y"})",
         "`error`, `old` are view data here, which hide the helpers with those names: rename the data"},
        {"{{ app_name() }}", R"({"app_name":"x"})", "invalid operation: "},
        {"{{ csrf_token() }}", "null",
         "invalid operation: `csrf_token()` needs a session: use it in routes of the `web` group, which start one"},
        {"{{ url(42) }}", "null", "invalid argument"},
        {"{{ vite(42) }}", "null", "invalid operation: number is not iterable"},
        {"{% include 'missing' %}", "null", "template not found: the view `missing` doesn't exist: there's no "},
    };
    for (const Case& c : cases) {
        std::string out = site.page(c.template_text, json(c.data));
        // page() adds the ERROR: prefix, so each expected start is checked right after it.
        EXPECT_TRUE(out.starts_with(std::string("ERROR: ") + c.starts)) << c.template_text << " gave " << out;
    }
}

TEST(ViewTemplates, ErrorsPointAtTheFileTheyAreIn) {
    Site site(true);
    site.write("part.html", "line one\n{{ nope }}\n");
    site.write("page.html", "before\n{% include 'part' %}");
    auto out = site.render(view::View::make("page"));
    ASSERT_FALSE(out);
    const auto* error = out.error().find_cause<view::engine::TemplateError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->path(), site.dir.path() / "resources/views/part.html");
    EXPECT_EQ(error->line(), std::optional<std::size_t>(2));
    EXPECT_EQ(error->contents(), std::optional<std::string>("line one\n{{ nope }}\n"));
    // No further cause is chained below this error.
    EXPECT_EQ(error->source(), nullptr);

    // A syntax error in the page itself, where the error has to point at page.html.
    site.write("page.html", "one\n{% if %}");
    out = site.render(view::View::make("page"));
    error = out.error().find_cause<view::engine::TemplateError>();
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->path(), site.dir.path() / "resources/views/page.html");
    EXPECT_EQ(error->contents(), std::optional<std::string>("one\n{% if %}"));
    // Formatting puts the path in parentheses after the message and adds :line once with_line sets
    // one.
    EXPECT_EQ(fmt::format("{}", view::engine::TemplateError("M", "P")), "M (P)");
    EXPECT_EQ(fmt::format("{}", view::engine::TemplateError("M", "P").with_line(3)), "M (P:3)");
}

TEST(ViewTemplates, CachedOnceWithoutDebugAndPerRenderWithIt) {
    Site production(false);
    production.write("page.html", "one");
    // Without debug the first compiled template is kept, so rewriting the file leaves the output
    // at "one".
    EXPECT_EQ(*production.render(view::View::make("page")), "one");
    production.write("page.html", "two");
    EXPECT_EQ(*production.render(view::View::make("page")), "one");
    EXPECT_EQ(production.engine->cached_environments(), 1u);
    // A new finder (the views made again) gets an environment of its own; the dead one is swept.
    production.rebuild();
    EXPECT_EQ(*production.render(view::View::make("page")), "two");
    EXPECT_EQ(production.engine->cached_environments(), 1u);

    Site debug(true);
    debug.write("page.html", "one");
    EXPECT_EQ(*debug.render(view::View::make("page")), "one");
    debug.write("page.html", "two");
    EXPECT_EQ(*debug.render(view::View::make("page")), "two");
    // In debug mode nothing is cached and each render reads the file again, giving "two".
    EXPECT_EQ(debug.engine->cached_environments(), 0u);
}

TEST(ViewTemplates, HtmlValuesWinOverDataAndHeadRefusesInertiaViews) {
    Site site(true);
    site.write("app.html", "{{ inertia }}|{{ head() }}");
    // with_html sets inertia to markup that wins over the data's string; with inertia_head also
    // set, head() is refused with the message checked below.
    auto built = view::View::make("app", json(R"({"inertia":"data"})"))
                     .with_html("inertia", halvern::http::html::Html::from_str("<div>"))
                     .with_html("inertia_head", halvern::http::html::Html::from_str(""));
    auto out = site.render(std::move(built));
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().to_string().find(
                  "`head()` can't be used in an Inertia root view, because `{{ inertia_head }}` already renders the head"),
              std::string::npos);
    // Without inertia_head the same HTML value renders unescaped and still wins over the data's
    // inertia.
    site.write("app.html", "{{ inertia }}");
    EXPECT_EQ(*site.render(view::View::make("app", json(R"({"inertia":"data"})"))
                               .with_html("inertia", halvern::http::html::Html::from_str("<div>"))),
              "<div>");
}

TEST(FrameworkMailViews, ResetPasswordInHtmlAndOverridden) {
    Site site(false);
    // Framework views use the halvern:: prefix with dots between folders; this site runs without
    // debug.
    auto out = site.render(view::View::make("halvern::auth.reset-password",
                                            json(R"({"url":"https://journal.test/reset/abc","minutes":60})")));
    ASSERT_TRUE(out) << out.error().to_string();
    for (const char* text : {"<title>Halvern</title>", "Reset your password", ">Reset password</a>",
                             "This link expires in 60 minutes. If you didn't ask to reset your password, you can ignore this email.",
                             "&copy; Halvern. All rights reserved.", "background-color: #09090b;",
                             "If the button doesn't work, paste this URL into your browser: <a href=\"https://journal.test/reset/abc\">"}) {
        EXPECT_NE(out->find(text), std::string::npos) << text;
    }
    // An app file under vendor/halvern/mail replaces the framework's mail layout once rebuild()
    // remakes the views; verify-email then renders inside it and keeps its own content.
    site.write("vendor/halvern/mail/layout.html", "FRAME[{% block content %}{% endblock %}]");
    site.rebuild();
    auto replaced = site.render(view::View::make("halvern::auth.verify-email", json(R"({"url":"u","minutes":5})")));
    ASSERT_TRUE(replaced) << replaced.error().to_string();
    EXPECT_TRUE(replaced->starts_with("FRAME[")) << *replaced;
    EXPECT_NE(replaced->find("Verify your email address"), std::string::npos);
}

}  // namespace

namespace {

TEST(ViewTemplates, AttributeObjects) {
    Site site(true);
    struct Case {
        const char* template_text;
        const char* expected;
    };
    // Empty attributes print nothing and are false, class lists and maps keep true conditions
    // only, merge puts the given class first and drops the duplicate, a none value prints nothing
    // yet has() finds it, only() takes names and lists of names, get() returns the raw value, and
    // values are escaped once even under |e.
    const Case cases[] = {
        {"[{{ attributes() }}]{% if attributes() %}t{% else %}f{% endif %}", "[]f"},
        {"{{ attributes({'class': ['a', {'b': true, 'c': false}]}) }}", "class=\"a b\""},
        {"{{ attributes({'class': 'btn-lg btn'}).merge(class='btn', type='button') }}", "class=\"btn btn-lg\" type=\"button\""},
        {"{% set a = attributes({'x': none}) %}[{{ a }}]{{ a.has('x') }}", "[]true"},
        {"{{ attributes({'id': 'i', 'class': 'c', 't': 1}).only('id', ['class']) }}", "id=\"i\" class=\"c\""},
        {"{{ attributes({'v': '<b>'|safe}).get('v') }}|{{ attributes({'v': '<b>'}) }}|{{ attributes({'v': '<b>'})|e }}",
         "<b>|v=\"&lt;b&gt;\"|v=\"&lt;b&gt;\""},
        {"{% if attributes().get('nope') is undefined %}u{% endif %}", "u"},
    };
    for (const Case& c : cases) EXPECT_EQ(site.page(c.template_text), c.expected) << c.template_text;
    struct Failure {
        const char* template_text;
        const char* message;
    };
    // Each message is searched anywhere in the output, since it follows an error prefix.
    const Failure failures[] = {
        {"{{ attributes({'class': true}) }}", "a class is a string, or a map of classes to conditions, not a bool"},
        {"{{ attributes({'id': [1]}) }}", "the attribute `id` is a sequence: only `class` may be a list or map"},
        {"{{ attributes('x') }}", "attributes are a map of names and values, not string"},
        {"{{ attributes({'a b': 1}) }}", "`a b` isn't a valid attribute name"},
    };
    for (const Failure& f : failures) {
        std::string out = site.page(f.template_text);
        EXPECT_NE(out.find(f.message), std::string::npos) << f.template_text << " gave " << out;
    }
}

}  // namespace

namespace {

TEST(ViewTemplates, DatesWithAFrozenClock) {
    Site site(true);
    // 2026-10-05T14:30:00Z.
    site.app.freeze_at(halvern::clock::Instant(std::chrono::seconds(1791210600)));
    struct Case {
        const char* template_text;
        const char* expected;
    };
    // The default format spells the month; tz shifts the day, so 03:00 UTC on the 6th is still the
    // 5th in Chicago; an offset is applied before formatting, 03:00+02:00 giving 01:00; 0 is the
    // epoch; none and undefined print nothing; for_humans measures from the frozen instant,
    // 14:28:30 being 90 seconds earlier and shown as 1 minute.
    const Case cases[] = {
        {"{{ '2026-10-05T14:30:00Z'|date }}", "October 5, 2026"},
        {"{{ '2026-10-05T14:30:00Z'|date(tz='America/Chicago') }}", "October 5, 2026"},
        {"{{ '2026-10-06T03:00:00Z'|date(tz='America/Chicago') }}", "October 5, 2026"},
        {"{{ '2026-10-06T03:00:00+02:00'|date('%Y-%m-%d %H:%M') }}", "2026-10-06 01:00"},
        {"{{ 0|date('%Y-%m-%d %H:%M') }}", "1970-01-01 00:00"},
        {"{{ '2026-10-05'|date('%d %b') }}", "05 Oct"},
        {"[{{ none|date }}{{ nope|for_humans }}]", "[]"},
        {"{{ '2026-10-05'|for_humans }} {{ '2026-10-04'|for_humans }} {{ '2026-10-04'|compact_for_humans }}",
         "today 1 day ago 1d ago"},
        {"{{ '2026-10-05T14:28:30Z'|for_humans }} {{ '2026-10-05T14:28:30Z'|compact_for_humans }}", "1 minute ago 1m ago"},
        {"{{ '2026-10-15T14:30:00Z'|for_humans }} {{ '2026-10-15T14:30:00Z'|compact_for_humans }}", "in 1 week in 1w"},
        {"{{ '2026-10-05T14:30:00Z'|for_humans }}", "just now"},
    };
    for (const Case& c : cases) EXPECT_EQ(site.page(c.template_text), c.expected) << c.template_text;
    struct Failure {
        const char* template_text;
        const char* message;
    };
    // The integer 0 is read as a Unix time while 1.5 and the text '12345' are refused.
    const Failure failures[] = {
        {"{{ 1.5|date }}", "`date` can't read `1.5` as a date: give it a timestamp such as `2026-10-05T14:30:00Z`, a date such "
                           "as `2026-10-05`, or a Unix timestamp"},
        {"{{ 'yesterday'|for_humans }}", "`for_humans` can't read `yesterday` as a date"},
        {"{{ '12345'|for_humans }}", "`for_humans` can't read `12345` as a date"},
        {"{{ 0|date(tz='Mars/Olympus') }}", "`Mars/Olympus` isn't a timezone, such as `UTC` or `America/Chicago`"},
    };
    for (const Failure& f : failures) {
        std::string out = site.page(f.template_text);
        EXPECT_NE(out.find(f.message), std::string::npos) << f.template_text << " gave " << out;
    }
}

}  // namespace

namespace {

TEST(ViewTemplates, RouteUrlsFromHandlerNames) {
    Site site(true);
    halvern::routing::table::RouteGroup group;
    // Routes are named by their handler, so show and account are the names route() takes.
    group.get("/posts/{id}", HALVERN_HANDLER(routing_fixture::show));
    group.get("/users/{user}/posts/{post:slug}", HALVERN_HANDLER(routing_fixture::account));
    site.routes = routing_fixture::build(group);
    ASSERT_NE(site.routes, nullptr);
    // The rebuild inserts the new route table into the app, which route() needs.
    site.rebuild();
    struct Case {
        const char* template_text;
        const char* expected;
    };
    // Positional values fill placeholders in order; a map fills a plain placeholder with its id
    // and {post:slug} with its slug; keyword arguments fill by placeholder name; a spare keyword
    // becomes a query parameter, a map giving its id; spaces are percent-encoded.
    const Case cases[] = {
        {"{{ route('show', 7) }}", "https://journal.test/posts/7"},
        {"{{ route('show', {'id': 3, 'slug': 'x'}) }}", "https://journal.test/posts/3"},
        {"{{ route('show', id='9') }}", "https://journal.test/posts/9"},
        // A placeholder naming a field takes that item of a map; a plain one its `id`.
        {"{{ route('account', {'id': 4, 'name': 'ann'}, {'id': 3, 'slug': 'hello world'}) }}",
         "https://journal.test/users/4/posts/hello%20world"},
        {"{{ route('account', post={'slug': 'x'}, user='ann') }}", "https://journal.test/users/ann/posts/x"},
        {"{{ route('account', 1, 'x', page={'id': 2}) }}", "https://journal.test/users/1/posts/x?page=2"},
    };
    for (const Case& c : cases) EXPECT_EQ(site.page(c.template_text), c.expected) << c.template_text;
    struct Failure {
        const char* template_text;
        const char* message;
    };
    // Other value types, a map with no id for a plain placeholder or spare keyword, an unknown
    // handler name, and a map lacking the field a placeholder names are each refused.
    const Failure failures[] = {
        {"{{ route('show', true) }}", "a route parameter must be a string, a number or a map with an `id`, not bool"},
        {"{{ route('show', none) }}", "a route parameter must be a string, a number or a map with an `id`, not none"},
        {"{{ route('show', [1]) }}", "a route parameter must be a string, a number or a map with an `id`, not sequence"},
        {"{{ route('show', nope) }}", "a route parameter must be a string, a number or a map with an `id`, not undefined"},
        {"{{ route('show', {'slug': 'x'}) }}",
         "a route parameter given a map uses its `id`, which this one doesn't have: pass the value itself, such as `post.slug`"},
        {"{{ route('nowhere') }}", "no route's handler is `nowhere`"},
        {"{{ route('account', 1, {'id': 3}) }}", "the map has no `slug` for `{..:slug}` to fill the placeholder with"},
        {"{{ route('account', {'slug': 'x'}, 'x') }}",
         "a route parameter given a map uses its `id`, which this one doesn't have: pass the value itself, such as `post.slug`"},
        {"{{ route('account', 1, 'x', page={'slug': 'y'}) }}", "which this one doesn't have"},
    };
    for (const Failure& f : failures) {
        std::string out = site.page(f.template_text);
        EXPECT_NE(out.find(f.message), std::string::npos) << f.template_text << " gave " << out;
    }
}

}  // namespace
