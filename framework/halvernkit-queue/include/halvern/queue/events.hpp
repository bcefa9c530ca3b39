#pragma once

#include <halvern/error/error.hpp>
#include <halvern/queue/ids.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace halvern::queue::worker {
enum class Outcome : std::uint8_t;
}

// The events a queue worker dispatches about the jobs it runs.
namespace halvern::queue::events {

/// The job an event is about.
struct JobInfo {
    std::string job;  ///< the registered job name
    std::string connection;
    std::string queue;
    job::JobId id;
    std::uint32_t attempt = 0;
};

/// A job's attempt was settled, whatever its outcome.
struct JobProcessed {
    JobInfo info;
    worker::Outcome outcome;
    std::chrono::nanoseconds duration{0};
};

/// A job failed for good.
struct JobFailed {
    JobInfo info;
    std::shared_ptr<const error::Error> error;
};

}  // namespace halvern::queue::events
