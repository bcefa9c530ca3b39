#pragma once

#include <halvern/validation/rules/rule.hpp>

#include <re2/re2.h>

#include <string_view>

namespace halvern::validation::rules {

/// A pattern compiled once, UTF-8 aware, shared read-only by every copy of its rule.
struct Pattern {
    explicit Pattern(std::string_view text) : compiled(text, RE2::Quiet) {}
    RE2 compiled;
};

}  // namespace halvern::validation::rules
