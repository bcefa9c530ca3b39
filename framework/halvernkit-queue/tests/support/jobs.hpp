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

/// What the scripted jobs did, in order: "ran:{note}" or "failed:{note}:{error}".
std::vector<std::string> take_runs();

}  // namespace halvern::queue::fakes
