#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <optional>
#include <string>

namespace halvern::http::request {
class Request;
}

// Who is asking, for the parts of the framework that don't know the application's user type
// (the throttle, form requests, validation rules).
namespace halvern::http::identity {

/// The application's identity service, in its container.
class Identify {
public:
    virtual ~Identify() = default;
    /// "{user type}:{key}" of the requester, or none for a guest.
    [[nodiscard]] virtual task::Task<Result<std::optional<std::string>>> identity(const request::Request& request) const = 0;
    /// Whether `password` is the requester's password; false for a guest.
    [[nodiscard]] virtual task::Task<Result<bool>> verify_password(const request::Request& request,
                                                                   std::string password) const = 0;
};

/// The requester's identity through the application's `Identify`; the container's error when it
/// can't be resolved, "authentication needs the application's services" without them.
[[nodiscard]] task::Task<Result<std::optional<std::string>>> current_identity(const request::Request& request);
/// Whether `password` is the requester's password, through the application's `Identify`.
[[nodiscard]] task::Task<Result<bool>> verify_password(const request::Request& request, std::string password);

}  // namespace halvern::http::identity
