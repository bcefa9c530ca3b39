/*
 * Builds, inspects and formats the errors an application build can fail with. Each `BuildError`
 * pairs a kind with one payload: a text, a list of problems, an invalid-environment value, or
 * nothing. The constructors here panic when a kind is given the wrong payload shape. A kind table
 * supplies both the name that `debug` prints and the heading template that `report` fills, and the
 * fmt formatter prints that report.
 */
#include <halvern/foundation/build_error.hpp>

#include <halvern/panic.hpp>

#include <fmt/ranges.h>

#include <array>

namespace halvern::foundation {
namespace {

using Kind = BuildError::Kind;

// One row per kind: its name and its display template.
struct KindText {
    std::string_view name;
    // The heading with one `{}` for the payload; list kinds put it after "\n  - ".
    std::string_view display;
};

// Indexed by the kind's value: the table keeps the declaration order.
constexpr std::array<KindText, 23> kKinds{{
    {"Commands", "the application's console commands are invalid: {}"},
    {"Schedule", "the application's schedule is invalid: {}"},
    {"Ticks", "the application's ticks are invalid: {}"},
    {"Session", "the application's session driver is invalid: {}"},
    {"Features", "the application's feature store is invalid: {}"},
    {"Cache", "the application's cache stores are invalid: {}"},
    {"Search", "the application's search engine is invalid: {}"},
    {"Queue", "the application's queue is invalid: {}"},
    {"Workflow", "the application's workflows are invalid: {}"},
    {"Migrations", "the application's migrations are invalid: {}"},
    {"RefreshDatabase", "`refresh_database` drops tables, so it only runs when `APP_ENV` is `testing`, not `{}`"},
    {"Seeders", "the application's seeders are invalid: {}"},
    {"SeedOnce", "`seed_once` seeds the databases that `refresh_database` builds, so it needs `refresh_database` too"},
    {"Broadcast", "the application's broadcasting is invalid: {}"},
    {"Mail", "the application's mailers are invalid: {}"},
    {"Sms", "the application's SMS senders are invalid: {}"},
    {"Hashing", "the application's password hashing is invalid: {}"},
    {"Env", "{}"},
    {"Auth", "the application's authentication pages are invalid:\n  - {}"},
    {"Routes", "the application's routes are invalid:\n  - {}"},
    {"Services", "the application's services are invalid:\n  - {}"},
    {"DuplicateLogChannel", "the `{}` log channel is listed twice: each destination may have one channel"},
    {"Cors", "the application's CORS section is invalid: {}"},
}};

// `at` throws `std::out_of_range` for a value beyond the table's 23 rows, so a kind without a row
// fails here instead of reading outside the array.
const KindText& entry(Kind kind) { return kKinds.at(static_cast<std::size_t>(kind)); }

// These three kinds carry a list, and their templates put each item after "\n  - ".
bool is_list(Kind kind) { return kind == Kind::auth || kind == Kind::routes || kind == Kind::services; }

}  // namespace

// Rejects the list kinds, `env` and `seed_once`. Every other kind, `duplicate_log_channel`
// included, takes a text payload.
BuildError BuildError::text(Kind kind, std::string text) {
    if (is_list(kind) || kind == Kind::env || kind == Kind::seed_once) {
        halvern::panic(fmt::format("the build error `{}` doesn't carry a text", kind_name(kind)));
    }
    return BuildError(kind, std::move(text));
}

// Example: `list(Kind::routes, {"a", "b"})` reports as the routes heading followed by "\n  - a\n
// - b".
BuildError BuildError::list(Kind kind, std::vector<std::string> problems) {
    if (!is_list(kind)) halvern::panic(fmt::format("the build error `{}` doesn't carry a list", kind_name(kind)));
    return BuildError(kind, std::move(problems));
}

// Its template has no `{}`, so it carries no payload.
BuildError BuildError::seed_once() { return BuildError(Kind::seed_once, std::monostate{}); }

// Stores the channel's string form as the text, which fills the template's single `{}`.
BuildError BuildError::duplicate_log_channel(config::logging::LogChannel channel) {
    return BuildError(Kind::duplicate_log_channel, std::string(config::logging::as_str(channel)));
}

// Returns an empty view when the payload isn't a text. The view borrows from this error and must
// not outlive it.
std::string_view BuildError::text() const noexcept {
    const auto* text = std::get_if<std::string>(&payload_);
    return text == nullptr ? std::string_view() : std::string_view(*text);
}

const std::vector<std::string>& BuildError::problems() const noexcept {
    // A shared empty list is returned for payloads that aren't lists, so the returned reference
    // stays valid.
    static const std::vector<std::string> kNone;
    const auto* problems = std::get_if<std::vector<std::string>>(&payload_);
    return problems == nullptr ? kNone : *problems;
}

// `{:?}` quotes and escapes each string, giving for example Cache("x") or Routes(["a", "b"]). A
// kind without a payload prints only its name.
std::string BuildError::debug() const {
    std::string_view name = kind_name(kind_);
    if (const auto* text = std::get_if<std::string>(&payload_)) return fmt::format("{}({:?})", name, *text);
    if (const auto* list = std::get_if<std::vector<std::string>>(&payload_)) {
        std::string items;
        for (const std::string& item : *list) items += fmt::format("{}{:?}", items.empty() ? "" : ", ", item);
        return fmt::format("{}([{}])", name, items);
    }
    if (const auto* invalid = std::get_if<config::InvalidEnv>(&payload_)) {
        std::string items;
        for (const std::string& item : invalid->problems) {
            items += fmt::format("{}{:?}", items.empty() ? "" : ", ", item);
        }
        return fmt::format("{}(InvalidEnv {{ problems: [{}] }})", name, items);
    }
    return std::string(name);
}

std::string_view kind_name(BuildError::Kind kind) noexcept { return entry(kind).name; }

// An invalid environment uses its own formatter and ignores the template. `seed_once` prints its
// template unchanged. List kinds join their problems with the template's separator. Every other
// kind fills `{}` with its text, which is empty if the payload isn't a text. `fmt::runtime` is
// needed because the template is chosen at run time.
std::string BuildError::report() const {
    const std::string_view display = entry(kind_).display;
    if (const auto* invalid = invalid_env()) return fmt::format("{}", *invalid);
    if (kind_ == Kind::seed_once) return std::string(display);
    if (is_list(kind_)) return fmt::format(fmt::runtime(display), fmt::join(problems(), "\n  - "));
    return fmt::format(fmt::runtime(display), text());
}

}  // namespace halvern::foundation

// Formatting a `BuildError` with `{}` prints the same text as `report`.
auto fmt::formatter<halvern::foundation::BuildError>::format(const halvern::foundation::BuildError& error,
                                                             fmt::format_context& ctx) const -> decltype(ctx.out()) {
    return fmt::format_to(ctx.out(), "{}", error.report());
}
