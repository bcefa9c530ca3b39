#pragma once

#include <halvern/http/client.hpp>

namespace halvern::auth::social::detail {

/// The client social login sends with: one per process, following no redirects, independent of
/// the application's container.
inline const http::client::Client& client() {
    static const http::client::Client client = http::client::Client::for_integrations();
    return client;
}

}  // namespace halvern::auth::social::detail
