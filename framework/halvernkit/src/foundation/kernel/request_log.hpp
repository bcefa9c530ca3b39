#pragma once

#include <halvern/context/context.hpp>
#include <halvern/trace/span.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace halvern::foundation::kernel {

/// Writes a request's line once, when the last holder lets it go: "METHOD PATH STATUS DURATION"
/// (target `halvern::request`, info, or debug when quiet) with the fields `status` and
/// `duration_ms`, inside the request's span and context. The status stays 499 unless the response
/// was sent whole (or had no body), so a client that left early shows as 499.
class RequestLog {
public:
    RequestLog(trace::Span span, context::Context context, std::string method, std::string path,
               std::chrono::steady_clock::time_point start, bool quiet);
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;
    ~RequestLog();

    /// Whether a request's line, at the level `quiet` gives it, would reach any layer. A request
    /// whose line no layer takes needs no log.
    static bool wanted(bool quiet);

    void set_status(std::uint16_t status) noexcept { status_ = status; }

private:
    trace::Span span_;
    context::Context context_;
    std::string method_;
    std::string path_;
    std::chrono::steady_clock::time_point start_;
    bool quiet_;
    std::uint16_t status_ = 499;
};

}  // namespace halvern::foundation::kernel
