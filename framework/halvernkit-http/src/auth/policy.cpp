/*
 * Maps authorization decisions onto results: a plain deny becomes a 403 with its message, a status
 * deny becomes an error of that status, and allow becomes success.
 */
#include <halvern/auth/policy.hpp>

namespace halvern::auth::policy {

Decision Decision::from_bool(bool allowed) {
    if (allowed) return Decision{Allow{}};
    return Decision{Deny{"This action is unauthorized."}};
}

Result<> to_result(const Decision& decision) {
    if (const auto* deny = std::get_if<Decision::Deny>(&decision.kind)) {
        return std::unexpected(error::Error::with_status(403, deny->message));
    }
    if (const auto* status = std::get_if<Decision::DenyStatus>(&decision.kind)) {
        return std::unexpected(error::Error::from_status(status->status));
    }
    return {};
}

}  // namespace halvern::auth::policy
