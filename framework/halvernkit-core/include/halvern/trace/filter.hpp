#pragma once

#include <halvern/trace/level.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::trace {

/// A level filter made of directives, as in "info,my_app=debug,halvern::db=off": a bare level
/// word sets the default; "target=level" applies to targets that begin with `target`, the
/// longest matching target winning. Parts that don't parse are left out; with no part left only
/// errors pass.
class Filter {
public:
    /// A filter that lets only errors pass.
    Filter();
    static Filter parse(std::string_view directives);

    bool enabled(Level level, std::string_view target) const noexcept;
    /// The most verbose level any directive enables, or none when every directive is "off".
    std::optional<Level> max_level() const noexcept;

private:
    struct Directive {
        std::string target;          // empty: the default
        std::optional<Level> level;  // none: off
    };
    std::vector<Directive> directives_;  // longest target first; the default last
};

}  // namespace halvern::trace
