/*
 * Decides the HTTP status of an error and whether to report it. `status_of` tries, in order, the
 * error's own status, the registered matchers with the newest first, a status taken from its
 * sources, and finally 500. Reporting goes on only for 5xx statuses that no ignore predicate
 * rejects. Each reporter is then called under a panic catch, and the error itself is logged last.
 */
#include <halvern/errors/error_handler.hpp>

#include <halvern/errors/panic.hpp>
#include <halvern/errors/report.hpp>

namespace halvern::errors {
namespace {
// These form the half-open range [500, 600), and only statuses inside it are reported.
constexpr std::uint16_t kFirstReported = 500;
constexpr std::uint16_t kPastReported = 600;
}  // namespace

void ErrorHandler::add_status_mapper(Matcher matcher, std::uint16_t status) {
    status_mappers_.push_back(StatusMapper{std::move(matcher), status});
}

void ErrorHandler::add_ignore(IgnorePredicate predicate) { ignore_.push_back(predicate); }

void ErrorHandler::add_reporter(std::function<void(const error::Error&)> reporter) {
    reporters_.push_back(std::make_shared<const std::function<void(const error::Error&)>>(std::move(reporter)));
}

error::StatusDecision ErrorHandler::status_of(const error::Error& error) const {
    if (auto own = error.own_status()) return error::StatusDecision{*own, nullptr};
    // Later registrations take precedence over earlier ones.
    for (auto it = status_mappers_.rbegin(); it != status_mappers_.rend(); ++it) {
        // The matcher returns the link it recognised, and the decision carries that link alongside
        // the mapped status.
        if (const error::DynError* recognised = it->matcher(error)) return error::StatusDecision{it->status, recognised};
    }
    if (auto decision = error::Error::source_status(error)) return *decision;
    return error::StatusDecision{500, nullptr};
}

bool ErrorHandler::report_with_status(const error::Error& error, std::uint16_t status, bool marked) const {
    // A status of 404, for example, returns false, so no reporter runs and nothing is logged.
    if (status < kFirstReported || status >= kPastReported) return false;
    for (IgnorePredicate ignore : ignore_) {
        if (ignore(error)) return false;
    }
    for (const Reporter& reporter : reporters_) {
        auto outcome = panic::catch_call([&] { (*reporter)(error); });
        if (!outcome) {
            // A reporter's panic is its own event; the other reporters and the error still follow.
            error::Error panicked = panic::payload_error(std::move(outcome).error());
            // The panic is logged unmarked, while the original error is logged afterwards with the
            // caller's `marked` value.
            report::log_error(panicked, false);
        }
    }
    report::log_error(error, marked);
    return true;
}

bool ErrorHandler::report(const error::Error& error) const {
    // The marked form sets the report marker while the recorder runs, and `report_unmarked` below
    // does not.
    return report_with_status(error, status_of(error).status, true);
}

bool ErrorHandler::report_unmarked(const error::Error& error) const {
    return report_with_status(error, status_of(error).status, false);
}

}  // namespace halvern::errors
