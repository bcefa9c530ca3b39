#pragma once

#include <string>

namespace halvern::view::jinja::lang::detail {

/// A float as Jinja2 writes it: the shortest digits that read back, in fixed notation with ".0"
/// on whole values while the exponent lies in [-4, 16), else as "1e+30", "1.5e-07"; "nan", "inf".
void append_float(std::string& out, double value);

}  // namespace halvern::view::jinja::lang::detail
