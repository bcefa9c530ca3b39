#pragma once

#include <halvern/config/env.hpp>

#include <string>

namespace halvern::config::cloud {

/// The hosted platform's log socket, to which its log channel writes. Whether the application
/// runs on the platform at all is `app::App::cloud`. Default-constructed: the default socket.
struct Cloud {
    std::string log_socket = "unix:///tmp/cloud-init.sock";

    /// `HALVERN_CLOUD_LOG_SOCKET` as text.
    [[nodiscard]] static Cloud from_env(env::Reading& env);

    bool operator==(const Cloud&) const = default;
};

}  // namespace halvern::config::cloud
