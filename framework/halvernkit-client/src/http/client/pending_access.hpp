#pragma once

#include <halvern/http/client/pending.hpp>

namespace halvern::http::client::detail {

/// The client's own way into a request's parts, which the builder keeps to itself.
struct PendingAccess {
    [[nodiscard]] static pending::PendingRequest::Parts& parts(pending::PendingRequest& request) noexcept {
        return request.parts_;
    }
    [[nodiscard]] static const pending::PendingRequest::Parts& parts(const pending::PendingRequest& request) noexcept {
        return request.parts_;
    }
};

}  // namespace halvern::http::client::detail
