#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The path matcher of one domain: a trie of path segments, each node trying its literal
// children, then its parameters, then its wildcard, backing off to the next kind when a branch
// finds nothing further down. Built once, then only read: safe to share between threads.
namespace halvern::routing::matcher {

/// One captured parameter: its name (into the matcher) and its text (into the matched path,
/// still percent-encoded).
struct Capture {
    std::string_view name;
    std::string_view value;
};

struct Match {
    std::size_t value = 0;
    std::vector<Capture> captures;
};

class Matcher {
public:
    Matcher();
    Matcher(Matcher&&) noexcept;
    Matcher& operator=(Matcher&&) noexcept;
    ~Matcher();

    /// Adds a normalised pattern ("/posts/{post}", "/files/{*path}", "/p-{id}") under `value`; the
    /// message when it conflicts with a pattern already there (another parameter name at the same
    /// place, a second wildcard, the same pattern twice) or a wildcard doesn't end it.
    [[nodiscard]] std::expected<void, std::string> insert(std::string_view pattern, std::size_t value);

    /// The value of the pattern that `path` matches, with its captures in path order. Literal
    /// segments compare byte for byte; a parameter takes a non-empty segment (or the non-empty
    /// rest after its prefix), a wildcard the non-empty rest of the path.
    [[nodiscard]] std::optional<Match> match(std::string_view path) const;

    /// The trie's node; defined with the matcher's code.
    struct Node;

private:
    std::unique_ptr<Node> root_;
};

}  // namespace halvern::routing::matcher
