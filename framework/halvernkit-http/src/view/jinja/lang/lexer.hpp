#pragma once

#include <halvern/view/jinja/lang/error.hpp>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::view::jinja::lang::detail {

enum class Tok { data, var_begin, var_end, block_begin, block_end, name, string, integer, floating, op, eof };

struct Token {
    Tok type;
    std::string text;  // data text, name, decoded string, number text, operator
    std::size_t line;
};

/// The tokens of a template's source: data between tags (whitespace control applied, raw blocks
/// turned into data, comments dropped), and the tokens inside each tag. Jinja2's defaults: blocks
/// are not trimmed, and one trailing newline of the source is dropped. Syntax errors carry their
/// line.
[[nodiscard]] Expected<std::vector<Token>> tokenize(std::string_view source);

}  // namespace halvern::view::jinja::lang::detail
