/*
 * Maps path patterns to stored values through a tree of segments. insert splits a pattern on '/'
 * and adds a literal child, a parameter child keyed by the text before its brace, or a final
 * wildcard. match walks a path one segment at a time: it tries the literal child first, then the
 * parameters with the longest prefix first, then the wildcard. When a branch fails deeper down, it
 * backs out so a later choice can still match. Captures are pushed on the way down and popped when
 * their branch fails.
 */
#include <halvern/routing/matcher.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

namespace halvern::routing::matcher {

namespace {
// Marked transparent and paired with std::equal_to<>, so literals can be found by string_view
// without building a std::string.
struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
}  // namespace

struct Matcher::Node {
    struct Parameter {
        std::string prefix;
        std::string name;
        std::unique_ptr<Node> next;
    };
    struct Wildcard {
        std::string name;
        // The value stored for the wildcard's pattern; a wildcard always ends its pattern, so it
        // needs no child node.
        std::size_t value = 0;
    };

    std::unordered_map<std::string, std::unique_ptr<Node>, StringHash, std::equal_to<>> literals;
    // Longest prefix first, so "post-{id}" is tried before "{slug}".
    std::vector<Parameter> parameters;
    std::optional<Wildcard> wildcard;
    // Set only where a whole registered pattern ends at this node.
    std::optional<std::size_t> value;
};

namespace {

using Node = Matcher::Node;

// Up to this many literals, comparing the segment with each costs less than hashing it.
constexpr std::size_t kScannedLiterals = 8;

// The node under the literal `segment`, or nullptr.
const Node* literal_next(const Node& node, std::string_view segment) {
    if (node.literals.size() <= kScannedLiterals) {
        for (const auto& [text, next] : node.literals) {
            if (text == segment) return next.get();
        }
        return nullptr;
    }
    auto found = node.literals.find(segment);
    return found == node.literals.end() ? nullptr : found->second.get();
}

// Returns the first value found, in the order literal, parameters, wildcard. With "/posts/new" and
// "/posts/{id}" both registered, "/posts/new" takes the literal and "/posts/7" takes the
// parameter. If the literal branch fails deeper down, the parameter is still tried.
std::optional<std::size_t> walk(const Node& node, std::string_view rest, std::vector<Capture>& captures) {
    // `rest` is empty at the end of the path, else "/" followed by what is left.
    if (rest.empty()) return node.value;
    std::string_view after = rest.substr(1);
    auto slash = after.find('/');
    std::string_view segment = after.substr(0, slash);
    // After the last segment, remaining is empty. A trailing slash leaves "/", whose empty segment
    // must match an empty literal, so "/a/" and "/a" are different paths.
    std::string_view remaining = slash == std::string_view::npos ? std::string_view() : after.substr(slash);

    if (const Node* next = literal_next(node, segment)) {
        if (auto value = walk(*next, remaining, captures)) return value;
    }
    for (const Node::Parameter& parameter : node.parameters) {
        // A parameter needs at least one character after its prefix: "post-" doesn't match
        // "post-{id}", while "post-7" captures "7".
        if (segment.size() <= parameter.prefix.size() || !segment.starts_with(parameter.prefix)) continue;
        captures.push_back({parameter.name, segment.substr(parameter.prefix.size())});
        if (auto value = walk(*parameter.next, remaining, captures)) return value;
        // Undoes this capture before the next parameter is tried.
        captures.pop_back();
    }
    // The wildcard takes the rest of the path without its leading slash, slashes included.
    // "{*path}" under "/files" captures "a/b" from "/files/a/b", but matches nothing for
    // "/files/".
    if (node.wildcard && !after.empty()) {
        captures.push_back({node.wildcard->name, after});
        return node.wildcard->value;
    }
    return std::nullopt;
}

}  // namespace

Matcher::Matcher() : root_(std::make_unique<Node>()) {}
// Defined here, where Node is complete, as the destructor of std::unique_ptr<Node> requires.
Matcher::Matcher(Matcher&&) noexcept = default;
Matcher& Matcher::operator=(Matcher&&) noexcept = default;
Matcher::~Matcher() = default;

// Fails on a pattern not starting with '/', on a wildcard that isn't the whole last segment, on a
// parameter name that differs from one with the same prefix at that place, or on a pattern already
// registered. Nodes added before a failure stay in place.
std::expected<void, std::string> Matcher::insert(std::string_view pattern, std::size_t value) {
    if (!pattern.starts_with('/')) return std::unexpected(fmt::format("`{}` doesn't begin with `/`", pattern));
    Node* node = root_.get();
    // The root pattern "/" stores its value on the root node itself, matching how match treats
    // "/".
    std::string_view rest = pattern == "/" ? std::string_view() : pattern;
    while (!rest.empty()) {
        std::string_view after = rest.substr(1);
        auto slash = after.find('/');
        std::string_view segment = after.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : after.substr(slash);
        auto open = segment.find('{');
        if (open == std::string_view::npos) {
            auto& next = node->literals[std::string(segment)];
            if (!next) next = std::make_unique<Node>();
            node = next.get();
            continue;
        }
        std::string_view prefix = segment.substr(0, open);
        std::string_view inner = segment.substr(open + 1, segment.size() - open - 2);
        if (inner.starts_with('*')) {
            std::string_view name = inner.substr(1);
            if (!prefix.empty() || !rest.empty()) {
                return std::unexpected(fmt::format("`{{*{}}}` must be the whole last segment of `{}`", name, pattern));
            }
            if (node->wildcard) {
                if (node->wildcard->name != name) {
                    return std::unexpected(fmt::format("`{{*{}}}` conflicts with `{{*{}}}`, registered at the same place",
                                                       name, node->wildcard->name));
                }
                return std::unexpected(fmt::format("`{}` is already registered", pattern));
            }
            node->wildcard = Node::Wildcard{std::string(name), value};
            return {};
        }
        auto same_place = std::find_if(node->parameters.begin(), node->parameters.end(),
                                       [&](const Node::Parameter& p) { return p.prefix == prefix; });
        // Patterns with the same prefix and parameter name share one child, so "/u/{id}" and
        // "/u/{id}/edit" extend the same branch.
        if (same_place != node->parameters.end()) {
            if (same_place->name != inner) {
                return std::unexpected(fmt::format("`{}{{{}}}` conflicts with `{}{{{}}}`, registered at the same place",
                                                   prefix, inner, prefix, same_place->name));
            }
            node = same_place->next.get();
            continue;
        }
        // Inserted before the first shorter prefix, so longer prefixes stay first and equal
        // lengths keep their registration order.
        auto position = std::find_if(node->parameters.begin(), node->parameters.end(),
                                     [&](const Node::Parameter& p) { return p.prefix.size() < prefix.size(); });
        position = node->parameters.insert(
            position, Node::Parameter{std::string(prefix), std::string(inner), std::make_unique<Node>()});
        node = position->next.get();
    }
    if (node->value) return std::unexpected(fmt::format("`{}` is already registered", pattern));
    node->value = value;
    return {};
}

std::optional<Match> Matcher::match(std::string_view path) const {
    if (!path.starts_with('/')) return std::nullopt;
    Match match;
    auto value = walk(*root_, path == "/" ? std::string_view() : path, match.captures);
    if (!value) return std::nullopt;
    match.value = *value;
    return match;
}

}  // namespace halvern::routing::matcher
