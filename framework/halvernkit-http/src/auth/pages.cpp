/*
 * Checks the auth page marks that handlers carry. A page kind has at most one marked handler. The
 * verification pages must agree with whether the session guard's users verify their email. Each
 * marked handler needs a route that has the parameters its page needs. collect runs the marks
 * registered for one package into a PageSet, and check_duplicate_marks keeps the first mark of
 * each kind. The checks return problem texts instead of failing, so every problem found can be
 * reported together.
 */
#include <halvern/auth/pages.hpp>

#include <halvern/routing/table.hpp>

#include <fmt/format.h>

namespace halvern::auth::pages {

namespace {

// Every page kind, in the order check_page_routes reports their problems.
constexpr std::array<PageKind, kPageKinds> kKinds = {PageKind::login, PageKind::reset_password, PageKind::home,
                                                     PageKind::verification_notice, PageKind::verify_email};

// The parameter names of a route pattern: "{name}", "{name?}" and "{name:field}" give "name".
std::vector<std::string> parameters_of(std::string_view uri) {
    std::vector<std::string> names;
    // For `/verify-email/{id}/{hash?}` this gives id then hash, and `{id:slug}` gives id; a `{`
    // with no closing `}` ends the scan, and `{}` gives an empty name.
    for (std::size_t open = uri.find('{'); open != std::string_view::npos; open = uri.find('{', open + 1)) {
        std::size_t close = uri.find('}', open);
        if (close == std::string_view::npos) break;
        std::string_view name = uri.substr(open + 1, close - open - 1);
        name = name.substr(0, name.find_first_of(":?"));
        names.emplace_back(name);
    }
    return names;
}

struct Needed {
    std::string_view parameter;
    std::string_view example;
};

// The parameters a page kind's route must have, each paired with an example route quoted in the
// problem text; other kinds need none.
std::vector<Needed> needed_by(PageKind kind) {
    if (kind == PageKind::reset_password) return {{"token", "/reset-password/{token}"}};
    if (kind == PageKind::verify_email) return {{"id", "/verify-email/{id}/{hash}"}, {"hash", "/verify-email/{id}/{hash}"}};
    return {};
}

}  // namespace

std::string_view mark_text(PageKind kind) noexcept {
    switch (kind) {
        case PageKind::login: return "HALVERN_AUTH_PAGE(login)";
        case PageKind::reset_password: return "HALVERN_AUTH_PAGE(reset_password)";
        case PageKind::home: return "HALVERN_AUTH_PAGE(home)";
        case PageKind::verification_notice: return "HALVERN_AUTH_PAGE(verification_notice)";
        case PageKind::verify_email: return "HALVERN_AUTH_PAGE(verify_email)";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

std::optional<routing::handler::HandlerId> PageSet::handler(PageKind kind) const {
    const std::optional<PageMark>& mark = (*this)[kind];
    if (!mark) return std::nullopt;
    return routing::handler::HandlerId{mark->handler, mark->type};
}

std::string describe_mark(const PageMark& mark, PageKind kind) {
    return fmt::format("`{}` is marked `{}` at {}", mark.handler, mark_text(kind), mark.location);
}

void check_duplicate_marks(PageSet& pages, PageKind kind, PageMark mark, std::vector<std::string>& problems) {
    std::optional<PageMark>& slot = pages[kind];
    // The first mark of a kind wins. A second mark on the same handler type is ignored. A mark on
    // another type is reported, and the slot keeps the first mark.
    if (!slot) {
        slot = std::move(mark);
    } else if (slot->type != mark.type) {
        problems.push_back(fmt::format("`{}` at {} and `{}` at {} are both marked `{}`: mark one page of each kind",
                                       slot->handler, slot->location, mark.handler, mark.location, mark_text(kind)));
    }
}

std::optional<std::pair<PageMark, PageKind>> mark_entry(PageKind kind, std::optional<PageMark> mark) {
    if (!mark) return std::nullopt;
    return std::pair{std::move(*mark), kind};
}

std::optional<std::string> unverified_mark_error(PageKind kind, const std::optional<PageMark>& mark) {
    if (!mark) return std::nullopt;
    return describe_mark(*mark, kind) +
           ", but the session guard's users don't verify their email: derive `MustVerifyEmail` for the user type";
}

std::vector<std::string> check_verification_pages(const PageSet& pages, bool verifies_email) {
    std::vector<std::string> problems;
    // Users who verify need a verify_email page; the verification notice page stays optional and
    // isn't checked here.
    if (verifies_email) {
        if (!pages[PageKind::verify_email]) {
            problems.emplace_back(
                "the session guard's user type derives `MustVerifyEmail`, so verification links need a page to open: "
                "mark the handler of a route such as `/verify-email/{id}/{hash}` `HALVERN_AUTH_PAGE(verify_email)`");
        }
        return problems;
    }
    // Without verification, each mark on either verification page is reported as its own problem.
    for (PageKind kind : {PageKind::verification_notice, PageKind::verify_email}) {
        if (auto problem = unverified_mark_error(kind, pages[kind])) problems.push_back(std::move(*problem));
    }
    return problems;
}

std::vector<std::string> check_page_routes(const PageSet& pages, const routing::table::RouteTable& routes) {
    std::vector<std::string> problems;
    for (PageKind kind : kKinds) {
        const std::optional<PageMark>& mark = pages[kind];
        if (!mark) continue;
        // handler(kind) is present because the mark is, so the dereference can't be empty here.
        std::vector<const routing::table::RouteInfo*> found = routes.routes_of(*pages.handler(kind));
        if (found.empty()) {
            problems.push_back(describe_mark(*mark, kind) + ", but no route uses it");
            continue;
        }
        // Each mark reports at most one missing parameter: the first needed one that some route of
        // the handler lacks. For example, a verify_email route `/verify-email/{id}` passes the id
        // check and reports only hash.
        bool reported = false;
        for (const Needed& needed : needed_by(kind)) {
            for (const routing::table::RouteInfo* route : found) {
                std::vector<std::string> names = parameters_of(route->uri);
                if (std::find(names.begin(), names.end(), needed.parameter) != names.end()) continue;
                problems.push_back(describe_mark(*mark, kind) +
                                   fmt::format(", so its route needs the `{{{}}}` parameter, as in `{}`",
                                               needed.parameter, needed.example));
                reported = true;
                break;
            }
            if (reported) break;
        }
    }
    return problems;
}

void collect(std::string_view package, PageSet& pages, std::vector<std::string>& problems) {
    // Only items of the given package mark pages; each item's mark adds either to pages or to
    // problems.
    for (const PageItem& item : page_registry().items()) {
        if (item.package == package) item.mark(pages, problems);
    }
}

}  // namespace halvern::auth::pages
