/*
 * Implements `Head`, a builder whose rvalue-qualified setters consume the object and return it, so
 * calls chain as in `std::move(head).title(...).description(...)`. Elements are kept as
 * key/element pairs in insertion order; inserting a key that already exists replaces the element
 * in place, so the later value wins at the first position. `merge` layers one head over another by
 * the same rule. Per-request state lives in a request-local `SharedHeadState` whose mutex is held
 * for each read and write here.
 */
#include <halvern/head/head.hpp>

#include <halvern/context/context.hpp>
#include <halvern/context/request_scope.hpp>
#include <halvern/head/state.hpp>
#include <halvern/json/write.hpp>
#include <halvern/panic.hpp>

#include <algorithm>

namespace halvern::head {

namespace {

// Names the JSON kind with its article, for the message a non-object schema produces.
std::string_view kind_name(const json::Value& value) {
    switch (value.kind()) {
        case json::Kind::null: return "null";
        case json::Kind::boolean: return "a boolean";
        case json::Kind::number: return "a number";
        case json::Kind::string: return "a string";
        case json::Kind::array: return "an array";
        case json::Kind::object: break;
    }
    return "an object";
}

}  // namespace

Head Head::title(std::string text) && {
    title_ = Plain{std::move(text)};
    return std::move(*this);
}

Head Head::exact_title(std::string text) && {
    title_ = Exact{std::move(text)};
    return std::move(*this);
}

Head Head::title_template(std::string before, std::string after) && {
    template_ = TitleTemplate{std::move(before), std::move(after)};
    return std::move(*this);
}

Head Head::description(std::string text) && { return std::move(*this).meta("description", std::move(text)); }

Head Head::meta(std::string name, std::string content) && {
    // Goes through `from_meta`, so `og:image`, `og:video`, `og:audio` and `twitter:image` names
    // become their own element kinds.
    insert(element::Element::from_meta(element::Meta::make(std::move(name), std::move(content))));
    return std::move(*this);
}

Head Head::meta_for(std::string name, std::string content, element::MediaQuery media) && {
    element::Meta meta = element::Meta::make(std::move(name), std::move(content));
    // The media is set before `from_meta`, which keeps the element a plain meta whose key includes
    // the media.
    meta.media = std::move(media);
    insert(element::Element::from_meta(std::move(meta)));
    return std::move(*this);
}

Head Head::link(std::string rel, std::string href,
                std::vector<std::pair<std::string, std::optional<std::string>>> attributes) && {
    insert(element::Link{element::Url{std::move(href)}, std::move(rel), std::move(attributes)});
    return std::move(*this);
}

Head Head::canonical(std::string href) && { return std::move(*this).link("canonical", std::move(href)); }

Head Head::canonical_current(std::vector<std::string> keep) && {
    // Its key is `canonical`, like a fixed-URL canonical, so whichever is inserted later replaces
    // the other.
    insert(element::Link{element::CurrentPage{std::move(keep)}, "canonical", {}});
    return std::move(*this);
}

Head Head::element(element::Element element) && {
    insert(std::move(element));
    return std::move(*this);
}

Head Head::schema(const json::Value& schema) && {
    // A non-object is not rejected: it is stored as a `SchemaProblem` whose reason reads, for an
    // array, "... not an array".
    if (!schema.is_object()) {
        insert(element::Schema{schema::SchemaProblem{
            fmt::format("a JSON-LD schema is a JSON object, not {}", kind_name(schema))}});
    } else {
        std::string text;
        json::write_to(text, schema);
        insert(element::Schema{std::move(text)});
    }
    return std::move(*this);
}

// Scans the keys linearly; a replacement keeps the original slot, so `description("a")`, then a
// robots meta, then `description("b")` leaves the description first with text b and robots second.
void Head::insert(element::Element element) {
    std::string key = element.key();
    for (Entry& entry : elements_) {
        if (entry.first == key) {
            entry.second = std::move(element);
            return;
        }
    }
    elements_.emplace_back(std::move(key), std::move(element));
}

// Returns a pointer into `elements_` that stays valid only until the vector grows.
const element::Element* Head::find(std::string_view key) const {
    auto found = std::find_if(elements_.begin(), elements_.end(), [&](const Entry& entry) { return entry.first == key; });
    return found == elements_.end() ? nullptr : &found->second;
}

// Works on a copy of this head; `other`'s title and template override only when set, and its
// elements are inserted in order, replacing same-key ones.
Head Head::merge(const Head& other) const {
    Head merged = *this;
    if (other.title_) merged.title_ = other.title_;
    if (other.template_) merged.template_ = other.template_;
    for (const Entry& entry : other.elements_) merged.insert(entry.second);
    return merged;
}

// Returns false without calling `operation` when there is no current context or it has no request;
// otherwise runs it while holding the request's head-state mutex.
bool Head::current(const std::function<void(HeadState&)>& operation) {
    std::optional<context::Context> context = context::Context::try_current();
    if (!context || context->request() == nullptr) return false;
    std::shared_ptr<SharedHeadState> cell = context->request()->local<SharedHeadState>();
    std::lock_guard lock(cell->mutex);
    operation(cell->state);
    return true;
}

// Copies the state under the lock; outside a request the result is a default-constructed
// `HeadState`.
HeadState current_state() {
    HeadState copy;
    Head::current([&](HeadState& state) { copy = state; });
    return copy;
}

void merge(const Head& head) {
    context::Context context = context::Context::expect_current("halvern::head::merge()");
    if (context.request() == nullptr) {
        halvern::panic("`halvern::head::merge()` can only be used while the application handles a request");
    }
    std::shared_ptr<SharedHeadState> cell = context.request()->local<SharedHeadState>();
    std::lock_guard lock(cell->mutex);
    // The merged result replaces the request's head, with `head` winning on title, template and
    // same-key elements.
    cell->state.head = cell->state.head.merge(head);
}

}  // namespace halvern::head
