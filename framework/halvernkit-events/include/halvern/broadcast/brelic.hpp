#pragma once

#include <halvern/broadcast/message.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>


namespace halvern::config::broadcasting {
struct BrelicConnection;
}

// The broadcast server's signed HTTP API.
namespace halvern::broadcast::brelic {

/// Publishes `message` in requests of at most 100 channels each, in order, each signed with the
/// connection's secret and sent with its timeout; success once every request was accepted, else
/// the first failure ("couldn't send the broadcast to Brelic", "Brelic refused the broadcast with
/// HTTP {}"). No channels: no request.
[[nodiscard]] task::Task<Result<>> send(const config::broadcasting::BrelicConnection& connection,
                                        const Message& message);

/// Whether `error` carries the server's answer refusing a broadcast for good: a status from 400 to
/// 499 other than 408, 409 and 429.
[[nodiscard]] bool is_refusal(const error::Error& error);

}  // namespace halvern::broadcast::brelic
