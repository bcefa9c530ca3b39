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

// The queued delivery of one e-mail, the job "halvern.mail.deliver.v1".
namespace halvern::mail::pending {

/// The job's data: the mailer to send through and the sealed e-mail (`email::Email::seal`).
/// The SMS and Slack deliveries follow the same steps: open the sealed payload, find the sender,
/// send, and settle the outcome with `queue::delivery::settle`.
struct Deliver {
    std::string mailer;
    std::string email;

    static constexpr std::string_view job_name = "halvern.mail.deliver.v1";
    /// `queue::delivery::default_options`: 3 tries, 10 then 60 seconds apart.
    [[nodiscard]] static queue::job::JobOptions options();
    /// Opens the e-mail, sends it through the mailer and settles the outcome: a refusal fails the
    /// job at once, any other error is answered for the queue to retry.
    [[nodiscard]] static task::Task<Result<>> handle(Deliver job, std::shared_ptr<queue::attempt::Attempt> attempt);

    static constexpr std::string_view json_name = "Deliver";
    static constexpr auto json_fields() {
        return std::tuple{json::field("mailer", &Deliver::mailer), json::field("email", &Deliver::email)};
    }
    bool operator==(const Deliver&) const = default;
};

}  // namespace halvern::mail::pending
