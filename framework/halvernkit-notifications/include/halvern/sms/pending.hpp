#pragma once

#include <halvern/error/error.hpp>
#include <halvern/json/record.hpp>
#include <halvern/queue/options.hpp>
#include <halvern/task/task.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <tuple>

namespace halvern::queue::attempt {
class Attempt;
}

namespace halvern::sms::pending {

/// The job "halvern.sms.deliver.v1": the sender's name, looked up when the job runs, and the
/// message sealed with the application's encrypter. JSON {"sender", "sms"}, or the array of both.
struct Deliver {
    static constexpr std::string_view job_name = "halvern.sms.deliver.v1";

    std::string sender;
    std::string sms;

    static constexpr std::string_view json_name = "Deliver";
    static constexpr auto json_fields() {
        return std::tuple{json::field("sender", &Deliver::sender), json::field("sms", &Deliver::sms)};
    }

    /// The delivery jobs' options: 3 tries, 10 seconds then 60 seconds apart.
    [[nodiscard]] static queue::job::JobOptions options();

    /// Opens the message, finds the sender in the current configuration and sends. A refusal is
    /// recorded on the attempt as a failure without retry and answers success; any other error
    /// is answered, for the worker to retry.
    [[nodiscard]] static task::Task<Result<>> handle(Deliver job, std::shared_ptr<queue::attempt::Attempt> attempt);
};

}  // namespace halvern::sms::pending
