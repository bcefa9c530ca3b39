// A page of 100 posts rendered by the template engine through a cached environment, against the
// same page written by hand with fmt::format_to and html::escape_into from the same data. Each
// post has a macro call, autoescaped text, truncate, join, upper, loop.cycle and an if.

#include "ratio_reporter.hpp"

#include <halvern/html/escape.hpp>
#include <halvern/view/jinja/lang/environment.hpp>

#include <fmt/format.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

namespace lang = halvern::view::jinja::lang;

// The whitespace markers decide the output's exact shape. `-%}` after the macro drops the newline
// before `<ul>`. `{%- for` drops the newline that follows `<ul>`. Each pass of the loop then adds
// a newline and one `<li>…</li>`, because `{%- endfor` drops the newline ending the body.
// `loop.cycle` gives 'odd' on the first pass. The `badge` macro's output goes through
// autoescaping, as every `{{ }}` does.
constexpr std::string_view kPage = R"({% macro badge(label) %}<span class="badge">{{ label }}</span>{% endmacro -%}
<ul>
{%- for post in posts %}
<li class="{{ loop.cycle('odd', 'even') }}"><h2>{{ post.title|upper }}</h2><p>{{ post.body|truncate(40) }}</p><p class="tags">{{ post.tags|join(', ') }}</p>{% if post.featured %}{{ badge('featured') }}{% endif %}</li>
{%- endfor %}
</ul>
)";

// `featured` is set for every third post, counting from post 0.
struct Post {
    std::string title;
    std::string body;
    std::vector<std::string> tags;
    bool featured;
};

// The 100 posts are built once, on first call, and shared by both renderers. Titles carry '&',
// bodies carry '<' and '>', and the second tag carries both, so every escaped field has work to
// do. Post 7, for example, has tags {"c++", "tag<0>", "web"} and is not featured, since 7 % 3 is
// 1.
const std::vector<Post>& posts() {
    static const std::vector<Post> all = [] {
        std::vector<Post> out;
        for (int i = 0; i < 100; ++i) {
            out.push_back(Post{fmt::format("Post {} & friends", i),
                               fmt::format("Notes on <rule> {}: the quick brown fox jumps over the lazy dog, twice.", i),
                               {"c++", fmt::format("tag<{}>", i % 7), "web"},
                               i % 3 == 0});
        }
        return out;
    }();
    return all;
}

// Builds the engine's value tree: a root map whose "posts" is a sequence of per-post maps.
// BM_TemplatePage calls it once before its timed loop, so this conversion is not measured.
lang::Value posts_value() {
    std::vector<lang::Value> items;
    for (const Post& post : posts()) {
        lang::Map map;
        map.insert_or_assign("title", lang::Value::string(post.title));
        map.insert_or_assign("body", lang::Value::string(post.body));
        std::vector<lang::Value> tags;
        for (const std::string& tag : post.tags) tags.push_back(lang::Value::string(tag));
        map.insert_or_assign("tags", lang::Value::sequence(std::move(tags)));
        map.insert_or_assign("featured", lang::Value::boolean(post.featured));
        items.push_back(lang::Value::map(std::move(map)));
    }
    lang::Map data;
    data.insert_or_assign("posts", lang::Value::sequence(std::move(items)));
    return lang::Value::map(std::move(data));
}

// The environment is built on the heap on first use and never freed. It stays alive until the
// process exits, and no destructor runs for it at exit.
const lang::Environment& environment() {
    static const lang::Environment* env = [] {
        auto* built = new lang::Environment();
        // The loader ignores the requested name, so any name, including "page.html", yields kPage.
        built->set_loader([](std::string_view) -> lang::Expected<std::string> { return std::string(kPage); });
        return built;
    }();
    return *env;
}

// Each call uses a fresh Context whose only layer is `data`. A failed render prints the error and
// ends the process with status 1.
std::string render_template(const lang::Value& data) {
    lang::Context context;
    context.push_layer(data);
    lang::Expected<std::string> out = environment().render("page.html", context);
    if (!out) {
        std::fprintf(stderr, "render failed: %s\n", fmt::format("{}", out.error()).c_str());
        std::exit(1);
    }
    return std::move(*out);
}

// Jinja2's truncate with its default leeway of 5, for ASCII text.
std::string_view truncated(std::string_view text, std::size_t length, std::string& scratch) {
    // This is the leeway case. Text up to length + 5 characters (45 for length 40) is returned as
    // it is.
    if (text.size() <= length + 5) return text;
    std::string_view kept = text.substr(0, length - 3);
    // Trace for post 0's body. The first 37 characters end in "brown fo". Cutting back to the last
    // space leaves "Notes on <rule> 0: the quick brown", and "..." is then added. If there is no
    // space, all 37 characters are kept.
    if (std::size_t space = kept.rfind(' '); space != std::string_view::npos) kept = kept.substr(0, space);
    scratch.assign(kept);
    scratch += "...";
    return scratch;
}

// Mirrors the template piece by piece. Each `<li>` is preceded by "\n", exactly as the
// whitespace-trimmed loop produces it.
std::string render_by_hand(const std::vector<Post>& all) {
    std::string out;
    out.reserve(16 * 1024);
    auto sink = std::back_inserter(out);
    std::string scratch;
    out += "<ul>";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Post& post = all[i];
        // An even index gives "odd", matching `loop.cycle('odd', 'even')`, which starts at its
        // first argument.
        fmt::format_to(sink, "\n<li class=\"{}\"><h2>", i % 2 == 0 ? "odd" : "even");
        scratch = post.title;
        // Only ASCII letters are upper-cased, which is enough for these titles. "Post 3 & friends"
        // becomes "POST 3 & FRIENDS" and is escaped to "POST 3 &amp; FRIENDS".
        for (char& c : scratch) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        halvern::html::escape_into(scratch, out);
        out += "</h2><p>";
        // `truncated` may overwrite `scratch`, so the title must already have been escaped out of
        // it. The view it returns is used before `scratch` changes again.
        halvern::html::escape_into(truncated(post.body, 40, scratch), out);
        out += "</p><p class=\"tags\">";
        for (std::size_t t = 0; t < post.tags.size(); ++t) {
            if (t > 0) out += ", ";
            halvern::html::escape_into(post.tags[t], out);
        }
        out += "</p>";
        // The badge label is a literal with nothing to escape, so it is written directly.
        if (post.featured) fmt::format_to(sink, "<span class=\"badge\">{}</span>", "featured");
        out += "</li>";
    }
    out += "\n</ul>";
    return out;
}

void BM_TemplatePage(benchmark::State& state) {
    // The value tree is built outside the loop, so only rendering is timed.
    const lang::Value data = posts_value();
    for (auto _ : state) {
        std::string out = render_template(data);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_TemplatePage);

void BM_HandWrittenPage(benchmark::State& state) {
    for (auto _ : state) {
        std::string out = render_by_hand(posts());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_HandWrittenPage);

}  // namespace

int main(int argc, char** argv) {
    // Both ways must write the same page, or the ratio means nothing.
    if (render_template(posts_value()) != render_by_hand(posts())) {
        // Each side is rendered again only to print both pages when they differ.
        std::fprintf(stderr, "the template and the hand-written page differ\n%s\n----\n%s\n", render_template(posts_value()).c_str(),
                     render_by_hand(posts()).c_str());
        return 1;
    }
    return bench::run(argc, argv, {{"template page vs hand-written page", "BM_TemplatePage", "BM_HandWrittenPage", 3.0}});
}
