#pragma once

#include <halvern/trace/span.hpp>

#include <memory>

namespace halvern::trace::detail {

/// The calling thread's current span: the one entered synchronously, else the calling task's.
std::shared_ptr<SpanRecord> current_span() noexcept;

/// Sets the thread's synchronously entered span and returns the previous one.
std::shared_ptr<SpanRecord> swap_current_span(std::shared_ptr<SpanRecord> span) noexcept;

}  // namespace halvern::trace::detail
