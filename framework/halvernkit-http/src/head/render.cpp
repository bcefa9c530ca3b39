/*
 * Turns a resolved head into tags and then into HTML. `tags_of` puts a title tag first, orders the
 * resolved elements by their order number, and expands each one through `add_tags` into meta, link
 * or JSON-LD script tags, keeping schema problems in a separate list. `current_tags` builds the
 * root URL and the current address from the request context, resolves the head state and renders
 * it. In debug mode the first schema problem becomes an error; otherwise each problem is logged as
 * a warning. `html` joins tags without keys, while `render_current` yields one string per tag with
 * a `data-inertia` key, which `tag_key` and `merge_tags` later read back to drop duplicates.
 */
#include <halvern/head/render.hpp>

#include <halvern/config/config.hpp>
#include <halvern/context/app_state.hpp>
#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/head/text.hpp>
#include <halvern/html/escape.hpp>
#include <halvern/http/input.hpp>
#include <halvern/str/ascii.hpp>
#include <halvern/str/percent.hpp>
#include <halvern/trace/subscriber.hpp>
#include <halvern/url.hpp>

#include <algorithm>

namespace halvern::head::render {

namespace {

using namespace element;

// Builds the href for a link that points at the current page. It keeps only the query pairs whose
// names are listed in `target.keep`, and writes them in the order of `keep` because that list is
// the outer loop; a repeated name keeps all of its values. For example, keep {"page"} with the
// query "page=2&sort=x" gives "address?page=2". When the page has no current address there is no
// href, and `add_tags` then drops the link.
std::optional<std::string> current_page_href(const CurrentPage& target, const Page& page) {
    if (!page.current) return std::nullopt;
    std::vector<http::input::Pair> pairs = http::input::query_pairs(page.current->query);
    std::string query;
    for (const std::string& name : target.keep) {
        for (const auto& [key, value] : pairs) {
            if (key != name) continue;
            if (!query.empty()) query += '&';
            str::percent::form_encode_into(query, key);
            query += '=';
            str::percent::form_encode_into(query, value);
        }
    }
    // When no pair is kept, the bare address is returned, so there is never a dangling '?'.
    if (query.empty()) return page.current->address;
    return fmt::format("{}?{}", page.current->address, query);
}

// Expands one Open Graph media element into a base property tag plus one tag per detail that is
// present. Each extra tag is keyed "key:suffix" so the keys stay distinct. For example, property
// "og:image" with size 1200x630 adds og:image, og:image:width = "1200" and og:image:height =
// "630".
void add_media_tags(std::vector<Tag>& tags, const std::string& key, const OpenGraphMedia& media, const Page& page) {
    std::string property(media.property());
    auto add = [&](std::string_view suffix, std::string content) {
        if (suffix.empty()) {
            tags.push_back(Tag{key, MetaTag{"property", property, std::move(content), std::nullopt}});
        } else {
            tags.push_back(Tag{fmt::format("{}:{}", key, suffix),
                               MetaTag{"property", fmt::format("{}:{}", property, suffix), std::move(content), std::nullopt}});
        }
    };
    // The main URL and the secure URL are made absolute against the root URL; type and alt are
    // passed through as given.
    add("", url::join_absolute(page.root_url, media.url));
    if (media.secure_url) add("secure_url", url::join_absolute(page.root_url, *media.secure_url));
    if (media.mime_type) add("type", *media.mime_type);
    if (media.size) {
        add("width", std::to_string(media.size->first));
        add("height", std::to_string(media.size->second));
    }
    if (media.alt) add("alt", *media.alt);
}

// Dispatches on the element's kind. Anything that is not Meta, Link, OpenGraphMedia or
// TwitterImage is taken to be a Schema. A schema whose JSON holds a problem adds no tag and only
// records the problem.
void add_tags(std::vector<Tag>& tags, std::vector<schema::SchemaProblem>& problems, const Head::Entry& entry,
              const Page& page) {
    const auto& [key, element] = entry;
    if (const Meta* meta = element.as<Meta>()) {
        std::optional<std::string> media;
        if (meta->media) media = std::string(meta->media->text());
        // The `property` flag decides whether the meta is written with a `property` attribute or a
        // `name` attribute; a media query's text is carried over so a variant can be tied to a
        // media condition.
        tags.push_back(Tag{key, MetaTag{meta->property ? "property" : "name", meta->name, meta->content, std::move(media)}});
    } else if (const Link* link = element.as<Link>()) {
        std::optional<std::string> href;
        if (const Url* fixed = std::get_if<Url>(&link->target)) {
            // Only canonical links are made absolute; other fixed URLs are written exactly as
            // given.
            href = link->rel == "canonical" ? url::join_absolute(page.root_url, fixed->url) : fixed->url;
        } else {
            href = current_page_href(std::get<CurrentPage>(link->target), page);
        }
        if (href) tags.push_back(Tag{key, LinkTag{link->rel, std::move(*href), link->attributes}});
    } else if (const OpenGraphMedia* media = element.as<OpenGraphMedia>()) {
        add_media_tags(tags, key, *media, page);
    } else if (const TwitterImage* image = element.as<TwitterImage>()) {
        // These tags use fixed keys rather than the entry's key.
        tags.push_back(Tag{"twitter:image", MetaTag{"name", "twitter:image", url::join_absolute(page.root_url, image->url), {}}});
        if (image->alt) tags.push_back(Tag{"twitter:image:alt", MetaTag{"name", "twitter:image:alt", *image->alt, {}}});
    } else {
        const Schema& schema = std::get<Schema>(element.kind());
        if (const auto* problem = std::get_if<schema::SchemaProblem>(&schema.json)) {
            problems.push_back(*problem);
        } else {
            tags.push_back(Tag{key, ScriptTag{std::get<std::string>(schema.json)}});
        }
    }
}

// The current request's tags, or the first schema problem in debug mode.
Result<std::vector<Tag>> current_tags(std::string_view label, std::source_location location) {
    context::Context context = context::Context::expect_current(label, location);
    const config::HeadConfig& head_config = context.app().builtin<config::HeadConfig>();
    // The app name is passed in as the last fallback for the composed title.
    Resolved resolved = resolve(current_state(), head_config, context.config()->app.name);
    Page page{context.root_url(), std::nullopt};
    if (const context::RequestScope* request = context.request()) {
        // The current address is the request path made absolute, while the query is kept raw so
        // that `current_page_href` can filter it.
        page.current = Page::Current{url::join_absolute(page.root_url, request->path()), request->query()};
    }
    Rendered rendered = tags_of(resolved, page);
    // In debug mode the first problem stops rendering and is returned as an error. Otherwise each
    // problem is logged, its schema is left out, and the remaining tags are still returned.
    for (const schema::SchemaProblem& problem : rendered.problems) {
        if (context.config()->app.debug) return std::unexpected(error::Error::make(problem, location));
        trace::message(trace::Level::warn, "halvern::head", "a JSON-LD schema was left out of the head",
                       {{"problem", problem.reason}});
    }
    return std::move(rendered.tags);
}

}  // namespace

// Sorts pointers rather than entries so nothing is copied. The stable sort keeps elements with the
// same order number in their resolved sequence.
Rendered tags_of(const Resolved& resolved, const Page& page) {
    Rendered rendered;
    if (!resolved.title.empty()) rendered.tags.push_back(Tag{"title", TitleTag{resolved.title}});
    std::vector<const Head::Entry*> ordered;
    ordered.reserve(resolved.elements.size());
    for (const Head::Entry& entry : resolved.elements) ordered.push_back(&entry);
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Head::Entry* a, const Head::Entry* b) { return a->second.order() < b->second.order(); });
    for (const Head::Entry* entry : ordered) add_tags(rendered.tags, rendered.problems, *entry, page);
    return rendered;
}

// Appends one tag's HTML to `out`. With `with_keys`, a `data-inertia` attribute holding the entry
// key comes directly after the tag name, which is where `tag_key` looks for it. Attribute values
// and title text are HTML-escaped.
void write_element(const Tag& tag, std::string& out, bool with_keys) {
    auto open = [&](std::string_view name) {
        out += '<';
        out += name;
        if (with_keys) write_attribute(out, "data-inertia", tag.key);
    };
    if (const auto* title = std::get_if<TitleTag>(&tag.form)) {
        open("title");
        out += '>';
        html::escape_into(title->text, out);
        out += "</title>";
    } else if (const auto* meta = std::get_if<MetaTag>(&tag.form)) {
        open("meta");
        write_attribute(out, meta->attribute, meta->value);
        write_attribute(out, "content", meta->content);
        if (meta->media) write_attribute(out, "media", *meta->media);
        out += '>';
    } else if (const auto* link = std::get_if<LinkTag>(&tag.form)) {
        open("link");
        write_attribute(out, "rel", link->rel);
        write_attribute(out, "href", link->href);
        // An attribute with no value is written as a bare boolean attribute, for example "
        // crossorigin".
        for (const auto& [name, value] : link->attributes) {
            if (value) {
                write_attribute(out, name, *value);
            } else {
                out += ' ';
                out += name;
            }
        }
        out += '>';
    } else {
        open("script");
        write_attribute(out, "type", "application/ld+json");
        out += '>';
        // JSON-LD is escaped so that its content cannot end the script element early.
        escape_json_for_script(std::get<ScriptTag>(tag.form).json, out);
        out += "</script>";
    }
}

std::string element_html(const Tag& tag, bool with_keys) {
    std::string out;
    write_element(tag, out, with_keys);
    return out;
}

// Reads a tag's key back from rendered HTML. It searches for `data-inertia` only inside the
// opening tag, up to the first '>', then takes the text up to the next quote. The value comes back
// as written, still HTML-escaped. For example, `<meta data-inertia="og:title" …>` yields
// "og:title"; a tag without the attribute yields none.
std::optional<std::string_view> tag_key(std::string_view tag) {
    std::string_view opening = tag.substr(0, tag.find('>'));
    constexpr std::string_view kAttribute = " data-inertia=\"";
    auto at = opening.find(kAttribute);
    if (at == std::string_view::npos) return std::nullopt;
    // `at` is an offset into `opening`, which is a prefix of `tag`, so the same offset is valid in
    // `tag`.
    std::string_view rest = tag.substr(at + kAttribute.size());
    auto end = rest.find('"');
    if (end == std::string_view::npos) return std::nullopt;
    return rest.substr(0, end);
}

// Decides whether a string is a title element. It trims HTML whitespace at both ends, then
// requires a case-insensitive "<title" followed by '>' or whitespace. So "<titles>" and a bare
// "<title" do not count. The size check ensures that `tag[6]` exists.
bool is_title_tag(std::string_view tag) {
    auto start = tag.find_first_not_of(" \t\n\f\r");
    if (start == std::string_view::npos) return false;
    tag.remove_prefix(start);
    while (!tag.empty() && std::string_view(" \t\n\f\r").find(tag.back()) != std::string_view::npos) tag.remove_suffix(1);
    if (tag.size() <= 6 || !str::ascii::istarts_with(tag, "<title")) return false;
    char next = tag[6];
    return next == '>' || next == '\t' || next == '\n' || next == '\f' || next == '\r' || next == ' ';
}

// Returns the entries of `second` that `first` does not already cover. An entry is dropped when
// its key already appears in `first`, or when it is a title and `first` already has one. Entries
// without keys are kept unless they are titles, and duplicates within `second` are all kept. Only
// `second`'s survivors are returned, so the caller must emit `first` itself. The views in `keys`
// point into `first`.
std::vector<std::string> merge_tags(std::span<const std::string> first, std::span<const std::string> second) {
    std::vector<std::string_view> keys;
    bool first_title = false;
    for (std::string_view tag : first) {
        if (auto key = tag_key(tag)) keys.push_back(*key);
        first_title = first_title || is_title_tag(tag);
    }
    std::vector<std::string> kept;
    for (const std::string& tag : second) {
        auto key = tag_key(tag);
        if (key && std::find(keys.begin(), keys.end(), *key) != keys.end()) continue;
        if (first_title && is_title_tag(tag)) continue;
        kept.push_back(tag);
    }
    return kept;
}

// Renders every current tag as one HTML string, one tag per line and without keys; any error from
// `current_tags` is passed on unchanged.
Result<http::html::Html> html(std::source_location location) {
    auto tags = current_tags("halvern::head::render()", location);
    if (!tags) return std::unexpected(std::move(tags.error()));
    std::string out;
    for (std::size_t i = 0; i < tags->size(); ++i) {
        if (i > 0) out += '\n';
        write_element((*tags)[i], out, false);
    }
    return http::html::Html::from_string(std::move(out));
}

}  // namespace halvern::head::render

namespace halvern::head {

// Produces one keyed HTML string per tag, in the form that `merge_tags` can later deduplicate by
// key.
Result<std::vector<std::string>> render_current(std::source_location location) {
    auto tags = render::current_tags("halvern::head::render()", location);
    if (!tags) return std::unexpected(std::move(tags.error()));
    std::vector<std::string> out;
    out.reserve(tags->size());
    for (const render::Tag& tag : *tags) out.push_back(render::element_html(tag, true));
    return out;
}

}  // namespace halvern::head
