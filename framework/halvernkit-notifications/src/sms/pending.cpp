/*
 * Queue job that delivers a sealed SMS. handle opens the payload, looks up the named sender in the
 * current config, sends through sms::send, and then passes the outcome to queue::delivery::settle
 * along with the attempt. The job's options are the queue's default delivery options, and
 * HALVERN_JOB registers the Deliver type.
 */
#include <halvern/sms/pending.hpp>

#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/queue/delivery.hpp>
#include <halvern/sms/message.hpp>
#include <halvern/sms/sms.hpp>

namespace halvern::sms::pending {

namespace {

task::Task<Result<>> deliver_sms(Deliver job) {
    Result<SmsMessage> message = message::open(job.sms);
    // A payload that can't be opened fails before any config or sender is touched.
    if (!message) co_return std::unexpected(std::move(message).error());
    // Looked up now, not when the job was queued: a sender removed since fails here.
    std::shared_ptr<const config::Config> config = config::current();
    auto sender = config->sms.sender(job.sender);
    if (!sender) co_return std::unexpected(std::move(sender).error());
    auto sending = sms::send(std::move(job.sender), sender->get(), std::move(*message));
    Result<SentSms> sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(std::move(sent).error());
    co_return Result<>{};
}

}  // namespace

queue::job::JobOptions Deliver::options() { return queue::delivery::default_options(); }

task::Task<Result<>> Deliver::handle(Deliver job, std::shared_ptr<queue::attempt::Attempt> attempt) {
    auto delivering = deliver_sms(std::move(job));
    Result<> delivered = co_await std::move(delivering);
    // Every outcome, success or error, goes through settle, so that call decides how the attempt
    // ends; deliver_sms's errors are never returned to the queue directly.
    co_return queue::delivery::settle(*attempt, std::move(delivered));
}

}  // namespace halvern::sms::pending

HALVERN_JOB(halvern::sms::pending::Deliver)
