#include <halvern/db/query/span.hpp>

#include <halvern/db/backend.hpp>
#include <halvern/db/query/analysis.hpp>
#include <halvern/trace/subscriber.hpp>
#include <halvern/db/sanitize.hpp>

#include <fmt/format.h>

namespace halvern::db::query {

trace::Span statement_span(std::uint8_t dialect, std::string_view sql) {
    // Without a subscriber that may want debug spans, the span is disabled: its fields aren't built.
    const trace::Subscriber* subscriber = trace::global();
    if (subscriber == nullptr || !subscriber->may_enable(trace::Level::debug)) return trace::Span();
    std::string system(backend::system_name(dialect));
    trace::Span span = trace::span(trace::Level::debug, "halvern::db", "db_query",
                                   {{"otel.name", system},
                                    {"otel.kind", "client"},
                                    {"otel.status_code", trace::Empty{}},
                                    {"db.system.name", system},
                                    {"db.operation.name", trace::Empty{}},
                                    {"db.collection.name", trace::Empty{}},
                                    {"db.query.text", trace::Empty{}}});
    if (span.is_disabled()) return span;
    // Text the sanitiser can't read to its end may hold a literal it couldn't find: none is kept.
    if (auto text = sanitize::sanitize_literals(sql, static_cast<backend::Dialect>(dialect))) {
        span.record("db.query.text", std::move(*text));
    }
    if (auto found = classify(sql)) {
        span.record("db.operation.name", found->operation);
        if (found->collection) {
            span.record("otel.name", fmt::format("{} {}", found->operation, *found->collection));
            span.record("db.collection.name", *found->collection);
        } else {
            span.record("otel.name", found->operation);
        }
    }
    return span;
}

}  // namespace halvern::db::query
