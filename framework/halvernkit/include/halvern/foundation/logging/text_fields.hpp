#pragma once

#include <halvern/trace/value.hpp>

#include <span>
#include <string>
#include <string_view>

namespace halvern::foundation::logging {

/// Whether `name` is one of the telemetry attribute names ("otel.name", "http.route", ...), which
/// text lines leave out.
bool is_telemetry_field(std::string_view name) noexcept;

/// The field formatter of text channels. Appends the fields to `out`, separated by one space
/// (none before the first), leaving out the telemetry attributes, "log." fields and fields never
/// recorded; "message" is written as its text alone. Returns whether it wrote any.
bool text_fields(std::string& out, std::span<const trace::Field> fields, bool colours);

}  // namespace halvern::foundation::logging
