/*
 * Tests the checks on auth page marks. check_duplicate_marks keeps one handler per page kind.
 * check_verification_pages compares the verification pages with whether the user type must verify
 * its email. check_page_routes requires a marked handler to have a route carrying the parameters
 * its page kind needs.
 */
#include <halvern/auth/pages.hpp>
#include <halvern/routing/table.hpp>

#include "routing/fixture.hpp"

#include <gtest/gtest.h>

namespace pages_fixture {
// Trivial handlers; for these tests, only their identities as HandlerId sees them matter.
halvern::task::Task<halvern::http::response::Response> login() { co_return halvern::http::response::Response(200); }
halvern::task::Task<halvern::http::response::Response> home() { co_return halvern::http::response::Response(200); }
halvern::task::Task<halvern::http::response::Response> reset() { co_return halvern::http::response::Response(200); }
halvern::task::Task<halvern::http::response::Response> verify() { co_return halvern::http::response::Response(200); }
}  // namespace pages_fixture

namespace {

using namespace halvern::auth::pages;

// Builds a mark the way the macro records one: the handler's name and type id, plus a "file:line"
// location.
PageMark mark_of(auto handler, std::string location) {
    auto id = halvern::routing::handler::HandlerId::of(handler);
    return PageMark{id.name, id.type_id, std::move(location)};
}

TEST(AuthPages, OneHandlerPerKind) {
    PageSet pages;
    std::vector<std::string> problems;
    check_duplicate_marks(pages, PageKind::login, mark_of(HALVERN_HANDLER(pages_fixture::login), "a.cpp:1"), problems);
    check_duplicate_marks(pages, PageKind::login, mark_of(HALVERN_HANDLER(pages_fixture::login), "a.cpp:9"), problems);
    // The same handler marked twice, at a.cpp:1 and a.cpp:9, is not a duplicate.
    EXPECT_TRUE(problems.empty());
    check_duplicate_marks(pages, PageKind::home, mark_of(HALVERN_HANDLER(pages_fixture::home), "h.cpp:2"), problems);
    check_duplicate_marks(pages, PageKind::home, mark_of(HALVERN_HANDLER(pages_fixture::login), "l.cpp:3"), problems);
    // A second handler marked as home is reported once, naming both marks, and the first mark
    // stays in the set.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0],
              "`pages_fixture::home` at h.cpp:2 and `pages_fixture::login` at l.cpp:3 are both marked "
              "`HALVERN_AUTH_PAGE(home)`: mark one page of each kind");
    EXPECT_EQ(pages[PageKind::home]->handler, "pages_fixture::home");
}

TEST(AuthPages, VerificationPagesFollowTheUserType) {
    PageSet pages;
    std::vector<std::string> ignored;
    // When the user type must verify and no pages are marked, the missing verify_email page is
    // reported.
    EXPECT_EQ(check_verification_pages(pages, true),
              (std::vector<std::string>{
                  "the session guard's user type derives `MustVerifyEmail`, so verification links need a page to "
                  "open: mark the handler of a route such as `/verify-email/{id}/{hash}` "
                  "`HALVERN_AUTH_PAGE(verify_email)`"}));
    check_duplicate_marks(pages, PageKind::verification_notice, mark_of(HALVERN_HANDLER(pages_fixture::home), "n.cpp:4"),
                          ignored);
    // A marked notice page is reported, with its location, when users don't verify their email.
    EXPECT_EQ(check_verification_pages(pages, false),
              (std::vector<std::string>{"`pages_fixture::home` is marked `HALVERN_AUTH_PAGE(verification_notice)` at "
                                        "n.cpp:4, but the session guard's users don't verify their email: derive "
                                        "`MustVerifyEmail` for the user type"}));
    // No mark gives no error and no entry.
    EXPECT_EQ(unverified_mark_error(PageKind::verify_email, std::nullopt), std::nullopt);
    EXPECT_EQ(mark_entry(PageKind::login, std::nullopt), std::nullopt);
}

TEST(AuthPages, MarkedPagesNeedRoutesWithTheirParameters) {
    halvern::routing::table::RouteGroup group;
    group.get("/login", HALVERN_HANDLER(pages_fixture::login));
    group.get("/reset-password", HALVERN_HANDLER(pages_fixture::reset));
    // Of the marked pages, login has a matching route, reset lacks `{token}`, home has no route,
    // and verify has `{id}` but not `{hash}`. The three problems are expected in that order.
    group.get("/verify-email/{id}", HALVERN_HANDLER(pages_fixture::verify));
    auto routes = routing_fixture::build(group);
    ASSERT_TRUE(routes);
    PageSet pages;
    std::vector<std::string> ignored;
    check_duplicate_marks(pages, PageKind::login, mark_of(HALVERN_HANDLER(pages_fixture::login), "s.cpp:21"), ignored);
    check_duplicate_marks(pages, PageKind::reset_password, mark_of(HALVERN_HANDLER(pages_fixture::reset), "r.cpp:5"),
                          ignored);
    check_duplicate_marks(pages, PageKind::home, mark_of(HALVERN_HANDLER(pages_fixture::home), "h.cpp:24"), ignored);
    check_duplicate_marks(pages, PageKind::verify_email, mark_of(HALVERN_HANDLER(pages_fixture::verify), "v.cpp:6"),
                          ignored);
    EXPECT_EQ(check_page_routes(pages, *routes),
              (std::vector<std::string>{
                  "`pages_fixture::reset` is marked `HALVERN_AUTH_PAGE(reset_password)` at r.cpp:5, so its route needs "
                  "the `{token}` parameter, as in `/reset-password/{token}`",
                  "`pages_fixture::home` is marked `HALVERN_AUTH_PAGE(home)` at h.cpp:24, but no route uses it",
                  "`pages_fixture::verify` is marked `HALVERN_AUTH_PAGE(verify_email)` at v.cpp:6, so its route needs "
                  "the `{hash}` parameter, as in `/verify-email/{id}/{hash}`"}));
}

}  // namespace
