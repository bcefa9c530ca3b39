/*
 * Merges the layers of head configuration into one Resolved value. `resolve` layers the route
 * head, then the request head, then, for a non-zero status, an error head built from the status
 * title, `config.errors` and the per-status entry. It then composes the title, lays the configured
 * default elements beneath the head's own, and adds derived social tags. Element slots are
 * identified by key: `insert` replaces a matching key in place, while derived values are added
 * only when their key is absent. Order numbers group elements: 1 counts as canonical, any of 3–6
 * turns on Open Graph derivation, and 7 turns on Twitter derivation.
 */
#include <halvern/head/resolve.hpp>

#include <halvern/error/status_title.hpp>

#include <algorithm>

namespace halvern::head {

namespace {

using element::Element;
using element::Meta;

// Replacing in place keeps the earlier slot's position, so a later layer changes a value without
// moving it among elements of equal order.
void insert(std::vector<Head::Entry>& elements, Element element) {
    std::string key = element.key();
    for (Head::Entry& entry : elements) {
        if (entry.first == key) {
            entry.second = std::move(element);
            return;
        }
    }
    elements.emplace_back(std::move(key), std::move(element));
}

bool has_key(const std::vector<Head::Entry>& elements, std::string_view key) {
    return std::any_of(elements.begin(), elements.end(), [&](const Head::Entry& entry) { return entry.first == key; });
}

bool has_order(const std::vector<Head::Entry>& elements, int low, int high) {
    return std::any_of(elements.begin(), elements.end(), [&](const Head::Entry& entry) {
        int order = entry.second.order();
        return order >= low && order <= high;
    });
}

// Returns the first meta with this name that has no media condition, so a media-specific variant
// is never used as a source. The pointer points into `elements` and is read inside `derive_meta`
// before that function appends.
const std::string* meta_content(const std::vector<Head::Entry>& elements, std::string_view name) {
    for (const Head::Entry& entry : elements) {
        const Meta* meta = entry.second.as<Meta>();
        if (meta != nullptr && !meta->media && meta->name == name) return &meta->content;
    }
    return nullptr;
}

// A null source adds nothing, and an element that already has the derived key wins over the
// derived one.
void derive_meta(std::vector<Head::Entry>& elements, std::string name, const std::string* value) {
    if (value == nullptr) return;
    Element derived = Element::from_meta(Meta::make(std::move(name), *value));
    if (has_key(elements, derived.key())) return;
    elements.emplace_back(derived.key(), std::move(derived));
}

bool is_canonical(const Element& element) { return element.order() == 1; }

}  // namespace

// When Open Graph elements are present, og:title comes from the composed title and og:description
// from the description meta. When Twitter elements are present, twitter:title falls back from
// og:title to the title, and twitter:description falls back from og:description to description. If
// no twitter:image key exists yet, the first image media element supplies one.
void add_derived_elements(std::vector<Head::Entry>& elements, std::string_view title) {
    bool open_graph = has_order(elements, 3, 6);
    bool twitter = has_order(elements, 7, 7);
    std::string title_text(title);
    if (open_graph) {
        derive_meta(elements, "og:title", &title_text);
        derive_meta(elements, "og:description", meta_content(elements, "description"));
    }
    if (!twitter) return;
    const std::string* og_title = meta_content(elements, "og:title");
    derive_meta(elements, "twitter:title", og_title ? og_title : &title_text);
    const std::string* og_description = meta_content(elements, "og:description");
    derive_meta(elements, "twitter:description", og_description ? og_description : meta_content(elements, "description"));
    if (has_key(elements, "twitter:image")) return;
    for (const Head::Entry& entry : elements) {
        const auto* media = entry.second.as<element::OpenGraphMedia>();
        if (media == nullptr || media->kind != element::MediaKind::image) continue;
        // The function returns right after `emplace_back`, because appending can invalidate the
        // range loop's iterators.
        elements.emplace_back("twitter:image", Element(element::TwitterImage{media->url, media->alt}));
        return;
    }
}

Resolved resolve(const HeadState& state, const config::HeadConfig& config, std::string_view app_name) {
    Head head;
    if (state.route) head = head.merge(*state.route);
    head = head.merge(state.head);
    std::optional<Head> status_head;
    // Status 0 means there is no error status, so no error head is built.
    if (state.status != 0) {
        // The status title comes first; `config.errors` overrides it, and the per-status entry
        // overrides both.
        Head built = Head::make().title(std::string(error::status_title(state.status))).merge(config.errors);
        if (auto found = config.statuses.find(state.status); found != config.statuses.end()) {
            built = built.merge(found->second);
        }
        head = head.merge(built);
        // This head is kept so it can be checked for a canonical link of its own.
        status_head = std::move(built);
    }

    Resolved resolved;
    std::optional<std::string> default_title;
    if (const auto& title = config.defaults.title_value()) {
        // Takes the default title's text, whichever title variant holds it.
        default_title = std::visit([](const auto& kind) { return kind.text; }, *title);
    }
    resolved.title = compose_title(head.title_value(), head.template_value(), default_title,
                                   config.defaults.template_value(), app_name);

    for (const Head::Entry& entry : config.defaults.elements()) {
        int order = entry.second.order();
        // A default element with order 4–6 is dropped whenever the head has any element of the
        // same order, even one with a different key. For example, a page with one order-5 element
        // loses every default order-5 element.
        if (order >= 4 && order <= 6 && has_order(head.elements(), order, order)) continue;
        resolved.elements.push_back(entry);
    }
    // The head's own elements come after the defaults and replace any default with the same key.
    for (const Head::Entry& entry : head.elements()) insert(resolved.elements, entry.second);

    // On an error page, canonical links are removed unless the status head declares its own. This
    // also removes canonical links inherited from the route, the request or the defaults.
    if (status_head) {
        bool own_canonical = std::any_of(status_head->elements().begin(), status_head->elements().end(),
                                         [](const Head::Entry& entry) { return is_canonical(entry.second); });
        if (!own_canonical) {
            std::erase_if(resolved.elements, [](const Head::Entry& entry) { return is_canonical(entry.second); });
        }
    }
    add_derived_elements(resolved.elements, resolved.title);
    return resolved;
}

}  // namespace halvern::head
