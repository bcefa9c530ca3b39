/*
 * Checks that errors reported through a request context reach both the app's error handler and the
 * request's own list. It also checks that a report made with no context in hand is routed through
 * the current one. The Reported helper owns the handler, the list and a call counter, and builds
 * one request context wired to all three.
 */
#include <halvern/context/context.hpp>

#include <halvern/context/request_scope.hpp>
#include <halvern/error/error.hpp>
#include <halvern/errors/error_handler.hpp>
#include <halvern/errors/report.hpp>
#include <halvern/testkit/app.hpp>

#include <gtest/gtest.h>

namespace halvern::context {
namespace {

struct Reported {
    std::shared_ptr<errors::ErrorHandler> handler = std::make_shared<errors::ErrorHandler>();
    std::shared_ptr<ReportedErrors> list = std::make_shared<ReportedErrors>();
    std::shared_ptr<int> seen = std::make_shared<int>(0);

    Context request_context() {
        // Each call adds another reporter, so calling request_context twice on one Reported would
        // count every report twice.
        handler->add_reporter([seen = seen](const error::Error&) { ++*seen; });
        RequestScope::Fields fields;
        fields.reported_errors = list;
        return testkit::App(testkit::AppParts{.error_handler = handler}).context(std::move(fields));
    }
};

TEST(ContextReport, AddsOnlyReportedErrorsToTheRequestsList) {
    Reported reported;
    auto context = reported.request_context();
    // A status-only error such as this 404 neither lands in the list nor reaches the reporter, so
    // the counter stays at zero until the next report.
    context.report(error::Error::with_status(404));
    EXPECT_TRUE(reported.list->errors.empty());
    context.report(error::Error::msg("disk full"));
    ASSERT_EQ(reported.list->errors.size(), 1u);
    EXPECT_EQ(reported.list->errors[0]->to_string(), "disk full");
    EXPECT_EQ(*reported.seen, 1);
}

TEST(ContextReport, ReportingFromAnywhereGoesThroughTheCurrentContext) {
    Reported reported;
    auto context = reported.request_context();
    // sync_scope makes this context current, which is how the free report function finds this
    // request's list.
    context.sync_scope([] { errors::report::report(error::Error::msg("from a store")); });
    EXPECT_EQ(reported.list->errors.size(), 1u);
    // report_marked returns true here, yet the list keeps its single entry.
    EXPECT_TRUE(context.report_marked(error::Error::msg("marked")));
    EXPECT_EQ(reported.list->errors.size(), 1u);
}

}  // namespace
}  // namespace halvern::context
