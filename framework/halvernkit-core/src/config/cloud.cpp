/*
 * Reads the hosted platform's log socket path from the environment and keeps the default when it
 * is unset.
 */
#include <halvern/config/cloud.hpp>


namespace halvern::config::cloud {

Cloud Cloud::from_env(env::Reading& env) {
    Cloud cloud;
    if (auto socket = env::read_text(env, "HALVERN_CLOUD_LOG_SOCKET")) cloud.log_socket = std::move(*socket);
    return cloud;
}

}  // namespace halvern::config::cloud
