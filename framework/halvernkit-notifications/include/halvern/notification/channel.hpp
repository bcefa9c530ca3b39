#pragma once

#include <halvern/crypt/decrypt.hpp>
#include <halvern/error/error.hpp>
#include <halvern/json/record.hpp>
#include <halvern/queue/attempt.hpp>
#include <halvern/queue/delivery.hpp>
#include <halvern/queue/options.hpp>
#include <halvern/task/task.hpp>

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace halvern::notification {

/// A way of delivering notifications, used as a type: its JSON `Payload` (everything one delivery
/// needs), the name of its delivery job, and `deliver`, which delivers one payload.
template <class C>
concept Channel = json::Readable<typename C::Payload> && json::Writable<typename C::Payload> && requires(typename C::Payload payload) {
    { C::job_name } -> std::convertible_to<std::string_view>;
    { C::deliver(std::move(payload)) } -> std::same_as<task::Task<Result<>>>;
};

/// The job that delivers one sealed payload of channel `C`, under `C::job_name`: JSON
/// {"payload"}, or the array of it. It reads no configuration and opens no span of its own.
template <Channel C>
struct ChannelDeliver {
    static constexpr std::string_view job_name = C::job_name;

    /// The channel's payload, sealed with the application's encrypter.
    std::string payload;

    static constexpr std::string_view json_name = "__Deliver";
    static constexpr auto json_fields() { return std::tuple{json::field("payload", &ChannelDeliver::payload)}; }

    /// The delivery jobs' options: 3 tries, 10 seconds then 60 seconds apart.
    [[nodiscard]] static queue::job::JobOptions options() { return queue::delivery::default_options(); }

    /// Opens the payload and hands it to the channel. A refusal is recorded on the attempt as a
    /// failure without retry and answers success; any other error is answered, to be retried.
    [[nodiscard]] static task::Task<Result<>> handle(ChannelDeliver job, std::shared_ptr<queue::attempt::Attempt> attempt) {
        Result<> delivered;
        Result<typename C::Payload> opened = crypt::decrypt<typename C::Payload>(job.payload);
        if (opened) {
            auto delivering = C::deliver(std::move(*opened));
            delivered = co_await std::move(delivering);
        } else {
            delivered = std::unexpected(std::move(opened).error());
        }
        co_return queue::delivery::settle(*attempt, std::move(delivered));
    }
};

}  // namespace halvern::notification
