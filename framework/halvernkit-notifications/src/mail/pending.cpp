/*
 * A queue job that delivers one sealed email: it opens the payload, finds the named mailer through
 * the current context's mail manager, and sends. The result goes through `queue::delivery::settle`
 * with the attempt, which decides what the worker sees.
 */
#include <halvern/mail/pending.hpp>

#include <halvern/context/context.hpp>
#include <halvern/mail/email.hpp>
#include <halvern/mail/mail_manager.hpp>
#include <halvern/queue/attempt.hpp>
#include <halvern/queue/declare.hpp>
#include <halvern/queue/delivery.hpp>

namespace halvern::mail::pending {
namespace {

task::Task<Result<>> deliver_mail(Deliver job) {
    Result<email::Email> email = email::Email::open(job.email);
    if (!email) co_return std::unexpected(std::move(email).error());
    // A current context is required here.
    const context::Context context = context::Context::expect_current("halvern::mail delivery");
    std::shared_ptr<const MailManager> manager = MailManager::from_context(context);
    Result<const Mailer*> mailer = manager->mailer(job.mailer);
    if (!mailer) co_return std::unexpected(std::move(mailer).error());
    auto sending = (*mailer)->send(std::move(*email));
    Result<transport::SentMail> sent = co_await std::move(sending);
    if (!sent) co_return std::unexpected(std::move(sent).error());
    co_return Result<>{};
}

}  // namespace

// The shared default delivery options.
queue::job::JobOptions Deliver::options() { return queue::delivery::default_options(); }

task::Task<Result<>> Deliver::handle(Deliver job, std::shared_ptr<queue::attempt::Attempt> attempt) {
    auto delivering = deliver_mail(std::move(job));
    Result<> delivered = co_await std::move(delivering);
    // Every outcome, including a failed open or an unknown mailer, goes through `settle`.
    co_return queue::delivery::settle(*attempt, std::move(delivered));
}

}  // namespace halvern::mail::pending

HALVERN_JOB(halvern::mail::pending::Deliver)
