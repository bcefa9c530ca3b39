#pragma once

#include <halvern/head/schema.hpp>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// The elements of a page head: what they hold, the key that decides which replace each other
// (and that the Inertia front end matches tags by), and the class that orders them in the page.
namespace halvern::head::element {

/// A media query of a meta tag: one of four fixed ones, or any text.
struct MediaQuery {
    enum class Kind : std::uint8_t { light, dark, portrait, landscape, custom };
    Kind kind = Kind::custom;
    std::string custom;

    static MediaQuery light() { return {Kind::light, {}}; }
    static MediaQuery dark() { return {Kind::dark, {}}; }
    static MediaQuery portrait() { return {Kind::portrait, {}}; }
    static MediaQuery landscape() { return {Kind::landscape, {}}; }
    static MediaQuery of(std::string text) { return {Kind::custom, std::move(text)}; }

    /// "(prefers-color-scheme: light)", …, or the custom text.
    [[nodiscard]] std::string_view text() const noexcept;
    friend bool operator==(const MediaQuery&, const MediaQuery&) = default;
};

struct Meta {
    std::string name;
    std::string content;
    std::optional<MediaQuery> media;
    bool property = false;  ///< written with `property` instead of `name`

    /// A meta without media, `property` set for Open Graph names.
    static Meta make(std::string name, std::string content);
    friend bool operator==(const Meta&, const Meta&) = default;
};

/// A fixed address.
struct Url {
    std::string url;
    friend bool operator==(const Url&, const Url&) = default;
};
/// The page being rendered, keeping only the named query parameters.
struct CurrentPage {
    std::vector<std::string> keep;
    friend bool operator==(const CurrentPage&, const CurrentPage&) = default;
};
using LinkTarget = std::variant<Url, CurrentPage>;

struct Link {
    LinkTarget target;
    std::string rel;
    /// Extra attributes in order; none writes the bare name.
    std::vector<std::pair<std::string, std::optional<std::string>>> attributes;

    /// The value of attribute `name`, or nullptr (a bare attribute gives an empty optional).
    [[nodiscard]] const std::optional<std::string>* attribute(std::string_view name) const;
    friend bool operator==(const Link&, const Link&) = default;
};

enum class MediaKind : std::uint8_t { image, video, audio };

struct OpenGraphMedia {
    MediaKind kind = MediaKind::image;
    std::string url;
    std::optional<std::string> secure_url;
    std::optional<std::string> mime_type;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    std::optional<std::string> alt;

    /// "og:image", "og:video" or "og:audio".
    [[nodiscard]] std::string_view property() const noexcept;
    friend bool operator==(const OpenGraphMedia&, const OpenGraphMedia&) = default;
};

struct TwitterImage {
    std::string url;
    std::optional<std::string> alt;
    friend bool operator==(const TwitterImage&, const TwitterImage&) = default;
};

struct Schema {
    /// The JSON-LD text, or why there is none.
    std::variant<std::string, schema::SchemaProblem> json;
    friend bool operator==(const Schema&, const Schema&) = default;
};

/// One head element.
class Element {
public:
    using Kind = std::variant<Meta, Link, OpenGraphMedia, TwitterImage, Schema>;

    /// An element of one kind (`Meta`, `Link`, …).
    template <class T>
        requires std::constructible_from<Kind, T>
    Element(T kind) : kind_(std::move(kind)) {}  // NOLINT: elements are made from their kinds
    /// A meta as the element it stands for: an Open Graph medium for "og:image", "og:video" and
    /// "og:audio", a Twitter image for "twitter:image" (each only without media), else the meta.
    static Element from_meta(Meta meta);

    [[nodiscard]] const Kind& kind() const noexcept { return kind_; }
    template <class T>
    [[nodiscard]] const T* as() const noexcept {
        return std::get_if<T>(&kind_);
    }

    /// The key: one element per key in a head.
    [[nodiscard]] std::string key() const;
    /// The ordering class, 0 (description) to 14 (JSON-LD).
    [[nodiscard]] int order() const;

    friend bool operator==(const Element&, const Element&) = default;

private:
    Kind kind_;
};

/// Whether a meta property is Open Graph's: it begins with "og:", "article:", "book:",
/// "profile:", "music:", "video:", "fb:" or "product:".
[[nodiscard]] bool is_open_graph_property(std::string_view property) noexcept;

/// Whether the part before the first ":" is one of the head's own key prefixes ("title",
/// "canonical", "prev", "next", "manifest", "alternate", "feed", "link", "meta", "schema").
[[nodiscard]] bool is_known_kind(std::string_view name) noexcept;

/// Not empty, and only "a"-"z", "0"-"9", ":", "_" and "-".
[[nodiscard]] bool is_simple_name(std::string_view text) noexcept;

/// The first 8 bytes of the SHA-256 of `text`, as 16 lowercase hex digits.
[[nodiscard]] std::string key_hash(std::string_view text);

}  // namespace halvern::head::element
