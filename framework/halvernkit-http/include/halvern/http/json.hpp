#pragma once

#include <halvern/error/error.hpp>
#include <halvern/http/response.hpp>
#include <halvern/json/convert.hpp>
#include <halvern/json/write.hpp>

#include <fmt/format.h>

#include <string>
#include <utility>

// A JSON answer.
namespace halvern::http::json {

/// What a handler returns to answer with JSON: it owns its payload, any type the JSON conversions
/// write.
template <halvern::json::Writable T>
class Json {
public:
    explicit Json(T payload) : payload_(std::move(payload)) {}

    [[nodiscard]] const T& payload() const noexcept { return payload_; }

    /// 200 "application/json" with the payload written compactly; a payload that can't be written
    /// is a 500 error kept for the error pages, with the writer's message, and no partial body.
    [[nodiscard]] response::Response into_response() const {
        auto text = halvern::json::to_json_text(payload_);
        if (!text) return response::into_response(error::Error::msg(fmt::format("{}", text.error())));
        return response::Response::with_body(200, "application/json", std::move(*text));
    }

private:
    T payload_;
};

}  // namespace halvern::http::json
