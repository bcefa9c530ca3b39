/*
 * Answers the health check: if a boot step is set and booted doesn't yet report true, it runs boot
 * first, then returns a small HTML page with status 200 when booting succeeded and 503 when it
 * failed, logging the boot error through telemetry.
 */
#include <halvern/foundation/kernel.hpp>

#include <halvern/foundation/telemetry.hpp>
#include <halvern/trace/subscriber.hpp>

namespace halvern::foundation::kernel {

namespace {

constexpr std::string_view kUp =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Application up</title>\n"
    "<style>html{min-height:100%;background:linear-gradient(oklch(84.5% 0.143 164.978),#fff)}</style></head>"
    "<body></body></html>";
constexpr std::string_view kDown =
    "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Application down</title>\n"
    "<style>html{min-height:100%;background:linear-gradient(oklch(70.4% 0.191 22.216),#fff)}</style></head>"
    "<body></body></html>";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

}  // namespace

task::Task<http::response::Response> health(std::shared_ptr<const Kernel> kernel) {
    // A default Result<> holds success, so with no boot step, or one already finished, the check
    // passes without booting.
    Result<> booted;
    // Each check calls boot again until booted reports true, so a check after a failed boot tries
    // once more.
    if (kernel->settings.boot && !(kernel->settings.booted && kernel->settings.booted())) {
        booted = co_await kernel->settings.boot();
    }
    if (booted) co_return http::response::Response::with_body(200, kHtml, std::string(kUp));
    // The error line goes through record_error's callback at target halvern::request, at error
    // level.
    telemetry::record_error(booted.error(), [](trace::Value error) {
        trace::message(trace::Level::error, "halvern::request", "the health check failed: the application can't boot",
                       trace::Fields{{"error", std::move(error)}});
    });
    co_return http::response::Response::with_body(503, kHtml, std::string(kDown));
}

}  // namespace halvern::foundation::kernel
