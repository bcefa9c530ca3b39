#pragma once

#include <halvern/trace/span.hpp>

#include <cstdint>
#include <string_view>

namespace halvern::db::query {

/// The "db_query" span (target "halvern::db", DEBUG) of a statement or transaction command: the
/// system name, and when enabled the sanitised text (left empty when the sanitiser gives none),
/// the operation and the table.
trace::Span statement_span(std::uint8_t dialect, std::string_view sql);

}  // namespace halvern::db::query
