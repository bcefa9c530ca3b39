#pragma once

#include <halvern/http/headers.hpp>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

namespace halvern::http::request_id {

/// The id of one request: the client's "x-request-id" when acceptable, else a new one. The kernel
/// stores it in the request's extensions and echoes it on the response.
class RequestId {
public:
    explicit RequestId(std::string id) noexcept : id_(std::move(id)) {}
    [[nodiscard]] const std::string& as_str() const noexcept { return id_; }
    friend bool operator==(const RequestId&, const RequestId&) = default;

private:
    std::string id_;
};

/// 1 to 128 bytes, each an ASCII letter or digit, "-", ".", ":" or "_".
[[nodiscard]] bool is_acceptable(std::string_view text) noexcept;

/// 16 bytes of the system's random source as 32 lower-case hexadecimal digits; should that source
/// fail, the nanoseconds since the Unix epoch written big-endian into the 16 bytes.
[[nodiscard]] RequestId generate();

/// The first "x-request-id" when it is visible text and acceptable, else a new id.
[[nodiscard]] RequestId incoming_or_new(const headers::HeaderMap& headers);

}  // namespace halvern::http::request_id

template <>
struct fmt::formatter<halvern::http::request_id::RequestId> : fmt::formatter<std::string_view> {
    auto format(const halvern::http::request_id::RequestId& id, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(id.as_str(), ctx);
    }
};
