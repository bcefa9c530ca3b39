#pragma once

#include <optional>
#include <string>
#include <utility>

namespace halvern::foundation::telemetry {

/// How telemetry names an error: a type text, a message text and an optional third text.
struct ErrorDescription {
    std::string type;
    std::string message;
    std::optional<std::string> detail;

    ErrorDescription(std::string type_text, std::string message_text)
        : type(std::move(type_text)), message(std::move(message_text)) {}
    friend bool operator==(const ErrorDescription&, const ErrorDescription&) = default;
};

}  // namespace halvern::foundation::telemetry
