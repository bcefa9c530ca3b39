#include "trace/current.hpp"

namespace halvern::trace::detail {

namespace {
thread_local std::shared_ptr<SpanRecord> entered;
}

std::shared_ptr<SpanRecord> current_span() noexcept {
    return entered;
}

std::shared_ptr<SpanRecord> swap_current_span(std::shared_ptr<SpanRecord> span) noexcept {
    entered.swap(span);
    return span;
}

}  // namespace halvern::trace::detail
