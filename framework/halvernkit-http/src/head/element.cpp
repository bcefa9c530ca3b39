/*
 * Gives each head element a deduplication key and a sort rank, so a head keeps one element per key
 * and emits them in a fixed order. Keys are literal for one-per-page elements such as `canonical`
 * or `twitter:image` and carry a short hash where several may coexist, such as one Open Graph
 * image per URL or one `alternate` per language. `key_hash` supplies those hashes from a SHA-256
 * digest. `Element::from_meta` turns Open Graph media and `twitter:image` metas into their own
 * kinds, which changes both their key and rank.
 */
#include <halvern/head/element.hpp>

#include <halvern/head/text.hpp>
#include <halvern/str/ascii.hpp>

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>

namespace halvern::head::element {

namespace {

// Links allowed once per page key on their rel alone. `alternate` keys on its lowercased
// `hreflang` when present, so links for the same language share a key; without one it keys on its
// URL as a feed. Other simple rels key on rel plus the hash of the target, and anything else
// hashes rel and target together under `link:`. A `CurrentPage` target counts as an empty target.
std::string link_key(const Link& link) {
    const std::string* url = std::get_if<Url>(&link.target) ? &std::get<Url>(link.target).url : nullptr;
    std::string_view target = url ? std::string_view(*url) : std::string_view{};
    const std::string& rel = link.rel;
    if (rel == "canonical" || rel == "manifest" || rel == "prev" || rel == "next") return rel;
    if (rel == "alternate") {
        if (const auto* hreflang = link.attribute("hreflang")) {
            std::string lang = str::ascii::lower(hreflang->value_or(""));
            // A present `hreflang` with no value becomes an empty string, which is never a simple
            // name and so is hashed.
            return is_simple_name(lang) ? "alternate:" + lang : "alternate:" + key_hash(lang);
        }
        return "feed:" + key_hash(target);
    }
    // The known-kind check keeps a rel such as `feed` or `schema` from producing keys under the
    // prefixes other elements use.
    if (is_simple_name(rel) && !is_known_kind(rel)) return fmt::format("{}:{}", rel, key_hash(target));
    return "link:" + key_hash(fmt::format("{} {}", rel, target));
}

// Ranks share one scale with `meta_order` and `Element::order`: description 0, canonical 1, robots
// 2, other Open Graph metas 3, Open Graph media from 4, Twitter 7, prev/next 8, language
// alternates 9, feeds 10, resource hints 11, other metas 12, other links 13, schemas 14.
int link_order(const Link& link) {
    const std::string& rel = link.rel;
    if (rel == "canonical") return 1;
    if (rel == "prev" || rel == "next") return 8;
    if (rel == "alternate") return link.attribute("hreflang") ? 9 : 10;
    if (rel == "preload" || rel == "modulepreload" || rel == "prefetch" || rel == "preconnect" || rel == "dns-prefetch") {
        return 11;
    }
    return 13;
}

int meta_order(const Meta& meta) {
    if (meta.name == "description") return 0;
    if (meta.name == "robots") return 2;
    if (is_open_graph_property(meta.name)) return 3;
    if (meta.name.starts_with("twitter:")) return 7;
    return 12;
}

}  // namespace

std::string_view MediaQuery::text() const noexcept {
    switch (kind) {
        case Kind::light: return "(prefers-color-scheme: light)";
        case Kind::dark: return "(prefers-color-scheme: dark)";
        case Kind::portrait: return "(orientation: portrait)";
        case Kind::landscape: return "(orientation: landscape)";
        case Kind::custom: break;
    }
    return custom;
}

Meta Meta::make(std::string name, std::string content) {
    // The fourth field records whether the name is an Open Graph property; the media query is left
    // empty for `meta_for` to set.
    bool property = is_open_graph_property(name);
    return Meta{std::move(name), std::move(content), std::nullopt, property};
}

// Returns the first attribute with exactly this name, compared case-sensitively, or null when
// there is none; a non-null pointer to an empty optional means the attribute is present without a
// value.
const std::optional<std::string>* Link::attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes) {
        if (key == name) return &value;
    }
    return nullptr;
}

std::string_view OpenGraphMedia::property() const noexcept {
    switch (kind) {
        case MediaKind::video: return "og:video";
        case MediaKind::audio: return "og:audio";
        case MediaKind::image: break;
    }
    return "og:image";
}

Element Element::from_meta(Meta meta) {
    // A meta with a media query stays a plain meta even for `og:image`, keeping the media in its
    // key; only unqualified media and `twitter:image` metas are converted, with the content as the
    // URL and the other fields empty.
    if (meta.media) return Element(std::move(meta));
    if (meta.name == "og:image") return Element(OpenGraphMedia{MediaKind::image, std::move(meta.content), {}, {}, {}, {}});
    if (meta.name == "og:video") return Element(OpenGraphMedia{MediaKind::video, std::move(meta.content), {}, {}, {}, {}});
    if (meta.name == "og:audio") return Element(OpenGraphMedia{MediaKind::audio, std::move(meta.content), {}, {}, {}, {}});
    if (meta.name == "twitter:image") return Element(TwitterImage{std::move(meta.content), std::nullopt});
    return Element(std::move(meta));
}

std::string Element::key() const {
    if (const Meta* meta = as<Meta>()) {
        // A meta keys on its name when that is simple and not a known kind, otherwise on `meta:`
        // plus the name's hash, so a meta named `canonical` cannot replace the canonical link. A
        // media query appends a hash of its text, letting light and dark variants of one name
        // coexist.
        std::string base = is_simple_name(meta->name) && !is_known_kind(meta->name) ? meta->name
                                                                                     : "meta:" + key_hash(meta->name);
        if (meta->media) return fmt::format("{}:{}", base, key_hash(meta->media->text()));
        return base;
    }
    if (const Link* link = as<Link>()) return link_key(*link);
    // Open Graph media key on property and URL, so several images with different URLs are all
    // kept.
    if (const OpenGraphMedia* media = as<OpenGraphMedia>()) return fmt::format("{}:{}", media->property(), key_hash(media->url));
    // One fixed key, so a later Twitter image replaces an earlier one.
    if (as<TwitterImage>()) return "twitter:image";
    const Schema& schema = std::get<Schema>(kind_);
    // Schemas key on their serialized text, or on the problem's reason, so only identical ones
    // collapse into one.
    if (const auto* json = std::get_if<std::string>(&schema.json)) return "schema:" + key_hash(*json);
    return "schema:" + key_hash(std::get<schema::SchemaProblem>(schema.json).reason);
}

int Element::order() const {
    if (const Meta* meta = as<Meta>()) return meta_order(*meta);
    if (const Link* link = as<Link>()) return link_order(*link);
    // Ranks from 4 upward, offset by the media kind's enum value.
    if (const OpenGraphMedia* media = as<OpenGraphMedia>()) return 4 + static_cast<int>(media->kind);
    if (as<TwitterImage>()) return 7;
    return 14;
}

bool is_open_graph_property(std::string_view property) noexcept {
    constexpr std::array<std::string_view, 8> kPrefixes{"og:", "article:", "book:", "profile:",
                                                        "music:", "video:", "fb:", "product:"};
    return std::any_of(kPrefixes.begin(), kPrefixes.end(),
                       [&](std::string_view prefix) { return has_open_graph_prefix(property, prefix); });
}

bool is_known_kind(std::string_view name) noexcept {
    constexpr std::array<std::string_view, 10> kKinds{"title",     "canonical", "prev", "next", "manifest",
                                                      "alternate", "feed",      "link", "meta", "schema"};
    // Only the part before the first colon is compared: `alternate:en` counts as `alternate`, and
    // a name without a colon is compared whole.
    std::string_view head = name.substr(0, name.find(':'));
    return std::find(kKinds.begin(), kKinds.end(), head) != kKinds.end();
}

bool is_simple_name(std::string_view text) noexcept {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return is_head_key_byte(static_cast<unsigned char>(c)); });
}

std::string key_hash(std::string_view text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // Hashes with SHA-256 through OpenSSL; the loop below keeps the first 8 of its 32 bytes as 16
    // lowercase hex digits.
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string out;
    out.reserve(16);
    for (std::size_t i = 0; i < 8; ++i) fmt::format_to(std::back_inserter(out), "{:02x}", digest[i]);
    return out;
}

}  // namespace halvern::head::element
