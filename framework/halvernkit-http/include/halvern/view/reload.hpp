#pragma once

#include <halvern/foundation/shutdown.hpp>
#include <halvern/http/response.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The development reload: pages rendered with the asset tags in debug mode keep an event stream
// open and reload when the server's boot value changes, which it does on every restart.
namespace halvern::view::reload {

/// The stream's path, shared by the script and the kernel.
inline constexpr std::string_view kPath = "/_halvern/reload";
/// The stream's one event.
inline constexpr std::string_view kEvent = "boot";

/// The process's boot value: 16 lowercase hex digits of 8 random bytes, made on first use (the
/// process id, big-endian, when the random source fails).
[[nodiscard]] const std::string& boot_id();

/// The module script that reloads the page on a new boot value, with `nonce` when not empty.
[[nodiscard]] std::string script(const std::optional<std::string>& nonce);

/// One server-sent event.
struct Event {
    std::string_view name;
    std::string data;
};
/// The stream's event: "boot" with the boot value.
[[nodiscard]] Event boot_event();
/// The event as stream text: "event: boot\ndata: …\n\n".
[[nodiscard]] std::string event_text(const Event& event);

/// The reload stream's answer: "text/event-stream", "no-cache", the boot event, then a keep-alive
/// comment every `keep_alive` while idle, until `stop` reaches stopping.
[[nodiscard]] http::response::Response events_response(foundation::shutdown::Signal stop,
                                                       std::chrono::milliseconds keep_alive = std::chrono::seconds(15));

}  // namespace halvern::view::reload
