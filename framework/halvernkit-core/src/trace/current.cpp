#include <halvern/task/locals.hpp>
#include <halvern/trace/instrument.hpp>

#include "trace/current.hpp"

namespace halvern::trace::detail {

namespace {
// The span a task is in travels with the task's locals; one entered synchronously on a thread
// takes precedence for as long as it is entered.
const task::TaskLocal<SpanRecord> kTaskSpan;
thread_local std::shared_ptr<SpanRecord> entered;
}  // namespace

std::shared_ptr<SpanRecord> current_span() noexcept {
    if (entered) return entered;
    return kTaskSpan.get_shared();
}

std::shared_ptr<SpanRecord> swap_current_span(std::shared_ptr<SpanRecord> span) noexcept {
    entered.swap(span);
    return span;
}

task::LocalsPtr locals_with_span(const Span& span) {
    return kTaskSpan.with(span.record());
}

task::LocalsPtr locals_with_span(const task::Locals* base, const Span& span) {
    return kTaskSpan.with(base, span.record());
}

void set_span(task::Locals& locals, const Span& span) { kTaskSpan.set(locals, span.record()); }

}  // namespace halvern::trace::detail
