/*
 * Runs one queued broadcast: it looks up the named connection in the configuration that is current
 * when the job runs and sends the message through it, turning a server refusal into a failure
 * without retry.
 */
#include <halvern/broadcast/delivery.hpp>

#include <halvern/broadcast/broadcast.hpp>
#include <halvern/broadcast/brelic.hpp>
#include <halvern/config/broadcasting.hpp>
#include <halvern/config/config.hpp>
#include <halvern/config/current.hpp>

#include <variant>

namespace halvern::broadcast {

// Three tries, with back-off of one second and then five seconds between them.
DeliveryOptions Delivery::options() {
    return DeliveryOptions{.tries = 3, .backoff = {std::chrono::seconds(1), std::chrono::seconds(5)}};
}

// The connection is resolved by name at handling time, so a connection removed from the
// configuration since dispatch fails with status 500. A refusal is handed to the attempt and the
// job then reports success, so that error isn't also returned; every other send error is returned
// unchanged.
task::Task<Result<>> Delivery::handle(Delivery delivery, DeliveryAttempt& attempt) {
    std::shared_ptr<const config::Config> config = config::current();
    auto connection = config->broadcasting.connection(delivery.connection);
    if (!connection) co_return std::unexpected(error::Error::with_status(500, std::move(connection).error()));
    auto sending = std::visit([&](const auto& settings) { return send(settings, delivery.message); }, connection->get());
    auto sent = co_await std::move(sending);
    if (sent) co_return sent;
    if (brelic::is_refusal(sent.error())) {
        attempt.fail_without_retry(std::move(sent).error());
        co_return Result<>{};
    }
    co_return sent;
}

}  // namespace halvern::broadcast
