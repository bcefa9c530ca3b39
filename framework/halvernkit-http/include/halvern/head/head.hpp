#pragma once

#include <halvern/head/element.hpp>
#include <halvern/head/title.hpp>
#include <halvern/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace halvern::head {

struct HeadState;

/// A page head described in code: its title, its elements (one per key, in insertion order) and
/// its title template. Turned into tags only when a page is rendered. Builder steps chain.
class Head {
public:
    using Entry = std::pair<std::string, element::Element>;

    /// An empty head (`Head::new`).
    static Head make() { return Head(); }

    /// A plain title, decorated when resolved.
    Head title(std::string text) &&;
    /// A title used as written.
    Head exact_title(std::string text) &&;
    /// How plain titles are decorated: `before` + title + `after`.
    Head title_template(std::string before, std::string after) &&;
    /// The meta named "description".
    Head description(std::string text) &&;
    /// A meta by name and content, as the element it stands for (an "og:image" meta is an Open
    /// Graph image).
    Head meta(std::string name, std::string content) &&;
    /// A meta for one media query, such as a theme colour for dark mode.
    Head meta_for(std::string name, std::string content, element::MediaQuery media) &&;
    /// A link to a fixed address, with extra attributes in order.
    Head link(std::string rel, std::string href,
              std::vector<std::pair<std::string, std::optional<std::string>>> attributes = {}) &&;
    /// The canonical link to `href` (made absolute when rendered).
    Head canonical(std::string href) &&;
    /// The canonical link to the current page, keeping only the named query parameters.
    Head canonical_current(std::vector<std::string> keep = {}) &&;
    /// Any element, inserted by key.
    Head element(element::Element element) &&;
    /// A JSON-LD schema; a value that isn't a JSON object is held as a problem, reported when
    /// the head is rendered.
    Head schema(const json::Value& schema) &&;

    /// This head with `other` merged in: `other`'s title and template when it has them, and its
    /// elements inserted by key after this head's.
    [[nodiscard]] Head merge(const Head& other) const;

    /// Inserts by key: a present key keeps its place and takes the element.
    void insert(element::Element element);

    [[nodiscard]] const std::optional<Title>& title_value() const noexcept { return title_; }
    [[nodiscard]] const std::optional<TitleTemplate>& template_value() const noexcept { return template_; }
    [[nodiscard]] const std::vector<Entry>& elements() const noexcept { return elements_; }
    [[nodiscard]] const element::Element* find(std::string_view key) const;

    /// Runs `operation` on the current request's head state under its lock; false, without
    /// running it, outside a request.
    static bool current(const std::function<void(HeadState&)>& operation);

    friend bool operator==(const Head&, const Head&) = default;

private:
    std::optional<Title> title_;
    std::vector<Entry> elements_;
    std::optional<TitleTemplate> template_;
};

/// Merges `head` into the current request's head. Outside the application it stops as
/// `Context::expect_current` does; outside a request it panics.
void merge(const Head& head);

}  // namespace halvern::head
