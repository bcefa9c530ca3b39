#pragma once

#include <halvern/registry.hpp>
#include <halvern/routing/handler.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace halvern::routing::table {
class RouteTable;
}

// The application's authentication pages: handlers marked as the login, home, password-reset
// and e-mail verification pages, found without their URLs.
namespace halvern::auth::pages {

enum class PageKind : std::uint8_t { login, reset_password, home, verification_notice, verify_email };
inline constexpr std::size_t kPageKinds = 5;

/// The mark's text as messages write it: "HALVERN_AUTH_PAGE(login)".
[[nodiscard]] std::string_view mark_text(PageKind kind) noexcept;

/// One marked handler: its name, its identity and where it was marked ("file:line").
struct PageMark {
    std::string handler;
    std::type_index type = typeid(void);
    std::string location;
};

/// One optional mark per kind.
class PageSet {
public:
    [[nodiscard]] const std::optional<PageMark>& operator[](PageKind kind) const noexcept {
        return marks_[static_cast<std::size_t>(kind)];
    }
    [[nodiscard]] std::optional<PageMark>& operator[](PageKind kind) noexcept {
        return marks_[static_cast<std::size_t>(kind)];
    }
    [[nodiscard]] std::optional<routing::handler::HandlerId> handler(PageKind kind) const;

private:
    std::array<std::optional<PageMark>, kPageKinds> marks_;
};

/// "`{handler}` is marked `{mark}` at {location}".
[[nodiscard]] std::string describe_mark(const PageMark& mark, PageKind kind);
/// Records the mark, or adds the problem of a second handler marked with the same kind (the
/// first mark stays).
void check_duplicate_marks(PageSet& pages, PageKind kind, PageMark mark, std::vector<std::string>& problems);
/// The pair of a registration and its kind, when there is one.
[[nodiscard]] std::optional<std::pair<PageMark, PageKind>> mark_entry(PageKind kind, std::optional<PageMark> mark);
/// The problem of a verification page marked while the user type doesn't verify e-mail.
[[nodiscard]] std::optional<std::string> unverified_mark_error(PageKind kind, const std::optional<PageMark>& mark);
/// The problems of the verification pages against whether the user type verifies e-mail.
[[nodiscard]] std::vector<std::string> check_verification_pages(const PageSet& pages, bool verifies_email);
/// The problems of marked pages whose handler has no route, or a route without the parameters
/// the page needs; at most one per page.
[[nodiscard]] std::vector<std::string> check_page_routes(const PageSet& pages, const routing::table::RouteTable& routes);

/// One declared mark: the declaring package and the function that records it.
struct PageItem {
    std::string_view package;
    std::function<void(PageSet&, std::vector<std::string>&)> mark;
};
HALVERN_DECLARE_REGISTRY(PageItem, page_registry)

/// Records the marks `package` declared into `pages`, collecting the problems.
void collect(std::string_view package, PageSet& pages, std::vector<std::string>& problems);

namespace detail {
template <class H>
PageItem item(std::string_view package, PageKind kind, H handler, std::source_location location) {
    return PageItem{package, [kind, handler, location](PageSet& pages, std::vector<std::string>& problems) {
                        routing::handler::HandlerId id = routing::handler::HandlerId::of(handler);
                        check_duplicate_marks(
                            pages, kind,
                            PageMark{id.name, id.type_id,
                                     std::string(location.file_name()) + ":" + std::to_string(location.line())},
                            problems);
                    }};
}
}  // namespace detail

}  // namespace halvern::auth::pages

/// Marks `handler` (a function) as the application's page of `kind` (login, reset_password,
/// home, verification_notice, verify_email): `HALVERN_AUTH_PAGE(login, app::http::handlers::sessions::create)`.
#define HALVERN_AUTH_PAGE(kind, handler)                                                                  \
    HALVERN_SUBMIT(::halvern::auth::pages::page_registry,                                                \
                   ::halvern::auth::pages::detail::item("app", ::halvern::auth::pages::PageKind::kind,    \
                                                         HALVERN_HANDLER(handler),                        \
                                                         std::source_location::current()))
