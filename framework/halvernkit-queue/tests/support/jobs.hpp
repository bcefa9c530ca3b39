#pragma once

#include <halvern/json/record.hpp>
#include <halvern/queue/attempt.hpp>
#include <halvern/queue/options.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

// The job types of the queue's tests.
namespace halvern::queue::batch {
struct Batch;
}

namespace halvern::queue::fakes {

/// A job that does what its data says: records a request on its attempt ("release", "delete",
/// "fail", "abandon" or ""), then fails, panics or succeeds. Every run is recorded.
struct Scripted {
    static constexpr std::string_view job_name = "tests.scripted.v1";

    std::string request;
    std::string answer;  ///< "ok", "error" or "panic"
    std::string note;

    static constexpr std::string_view json_name = "Scripted";
    static constexpr auto json_fields() {
        return std::tuple{json::field("request", &Scripted::request), json::field("answer", &Scripted::answer),
                          json::field("note", &Scripted::note)};
    }

    static job::JobOptions options();
    static task::Task<Result<>> handle(Scripted job, std::shared_ptr<attempt::Attempt> attempt);
    static task::Task<Result<>> failed(Scripted job, error::Error error, std::shared_ptr<attempt::Attempt> attempt);
};

/// A job that fails every time with the error its `kind` names: "error" (a plain failure),
/// "limited" (the rate limiter's refusal, retry after 30 seconds) or "slow" (sleeps `ms`
/// milliseconds first, and succeeds).
struct Worked {
    static constexpr std::string_view job_name = "tests.worked.v1";
    std::string kind;
    std::int64_t ms = 0;

    static constexpr std::string_view json_name = "Worked";
    static constexpr auto json_fields() {
        return std::tuple{json::field("kind", &Worked::kind), json::field("ms", &Worked::ms)};
    }
    /// Tries 3, backoff 10 then 60 seconds, timeout 1 second.
    static job::JobOptions options();
    static task::Task<Result<>> handle(Worked job, std::shared_ptr<attempt::Attempt> attempt);
    static task::Task<Result<>> failed(Worked job, error::Error error, std::shared_ptr<attempt::Attempt> attempt);
};

/// Worked's options with an error budget: tries 5, `max_errors` 2.
struct Budgeted {
    static constexpr std::string_view job_name = "tests.budgeted.v1";
    std::string note;
    static constexpr std::string_view json_name = "Budgeted";
    static constexpr auto json_fields() { return std::tuple{json::field("note", &Budgeted::note)}; }
    static job::JobOptions options();
    static task::Task<Result<>> handle(Budgeted job, std::shared_ptr<attempt::Attempt> attempt);
};

/// A job debounced over 10 seconds by its `key`, at most 60 seconds; records "debounced:{note}".
struct Debounced {
    static constexpr std::string_view job_name = "tests.debounced.v1";
    std::string key;
    std::string note;

    static constexpr std::string_view json_name = "Debounced";
    static constexpr auto json_fields() {
        return std::tuple{json::field("key", &Debounced::key), json::field("note", &Debounced::note)};
    }
    static job::JobOptions options();
    std::string debounce_id() const { return key; }
    static task::Task<Result<>> handle(Debounced job, std::shared_ptr<attempt::Attempt> attempt);
};

/// A chain's catch callback: records "caught:{note}:{failure}".
struct Caught {
    static constexpr std::string_view callback_name = "tests.caught.v1";
    std::string note;
    static constexpr std::string_view json_name = "Caught";
    static constexpr auto json_fields() { return std::tuple{json::field("note", &Caught::note)}; }
    static task::Task<Result<>> catch_(json::Value data, const batch::Batch* batch, const error::Error& failure);
};

/// What the test jobs did, in order: "ran:{note}" or "failed:{note}:{error}" and the like.
std::vector<std::string> take_runs();

}  // namespace halvern::queue::fakes
