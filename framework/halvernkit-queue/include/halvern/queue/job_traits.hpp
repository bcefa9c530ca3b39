#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/queue/chain.hpp>
#include <halvern/queue/ids.hpp>
#include <halvern/queue/middleware.hpp>
#include <halvern/queue/options.hpp>
#include <halvern/queue/queueable.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace halvern::queue::attempt {
class Attempt;
}

namespace halvern::queue::job {

/// How the queue reaches a job type. A job type provides `static constexpr std::string_view
/// job_name`, `static JobOptions options()` and `static task::Task<Result<>> handle(J job,
/// std::shared_ptr<attempt::Attempt> attempt)`, and may provide `static middleware::Layers
/// middleware()`, `static task::Task<Result<>> failed(J job, error::Error error,
/// std::shared_ptr<attempt::Attempt> attempt)`, `std::string debounce_id() const` and its own
/// `static task::Task<Result<J>> decode(json::Value data)`; its JSON form is its `json::Convert`.
/// Specialise this for a type that can't carry those members.
template <class J>
struct JobTraits {
    static constexpr std::string_view name = J::job_name;

    static JobOptions options() { return J::options(); }

    static middleware::Layers middleware() {
        if constexpr (requires { J::middleware(); }) {
            return J::middleware();
        } else {
            return {};
        }
    }

    static Result<json::Value> encode(const J& job) {
        json::Expected<json::Value> data = json::to_json(job);
        if (!data) return std::unexpected(error::Error::make(std::move(data).error()));
        return std::move(*data);
    }

    static task::Task<Result<J>> decode(json::Value data) {
        if constexpr (requires { J::decode(std::move(data)); }) {
            return J::decode(std::move(data));
        } else {
            return standard_decode(std::move(data));
        }
    }

    static task::Task<Result<>> handle(J job, std::shared_ptr<attempt::Attempt> attempt) {
        return J::handle(std::move(job), std::move(attempt));
    }

    static task::Task<Result<>> failed(J job, error::Error error, std::shared_ptr<attempt::Attempt> attempt) {
        if constexpr (requires { J::failed(std::move(job), std::move(error), std::move(attempt)); }) {
            return J::failed(std::move(job), std::move(error), std::move(attempt));
        } else {
            return succeed();
        }
    }

    static std::string debounce_id(const J& job) {
        if constexpr (requires { job.debounce_id(); }) {
            return std::string(job.debounce_id());
        } else {
            return {};
        }
    }

private:
    static task::Task<Result<J>> standard_decode(json::Value data) {
        json::Expected<J> job = json::from_json<J>(data);
        if (!job) co_return std::unexpected(error::Error::make(queueable::from_json_error(job.error())));
        co_return std::move(*job);
    }
    static task::Task<Result<>> succeed() { co_return Result<>{}; }
};

/// `job` as an encoded job: a new ID, its name, its JSON data and, when its options set a
/// debounce window, its debounce ID. A failure is "the job `{}` couldn't be encoded: {}".
template <class J>
[[nodiscard]] Result<chain::EncodedJob> encode_job(const J& job) {
    using Traits = JobTraits<J>;
    JobOptions options = Traits::options();
    std::optional<std::string> debounce;
    if (options.debounce_) debounce = Traits::debounce_id(job);
    Result<json::Value> data = Traits::encode(job);
    if (!data) return std::unexpected(queueable::unencodable("job", Traits::name, std::move(data).error()));
    return chain::EncodedJob{new_job_id(), std::string(Traits::name), std::move(*data), std::move(debounce), nullptr};
}

}  // namespace halvern::queue::job
