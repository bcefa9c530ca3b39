#pragma once

#include <halvern/config/env.hpp>

#include <optional>
#include <string>

namespace halvern::config {

/// The credentials of an AWS-style service, shared by the queue, filesystems and mail sections.
/// A section holds one only when it has both a key and a secret.
struct AwsCredentials {
    std::string key;                   ///< the access key id
    std::string secret;                ///< the secret access key
    std::optional<std::string> token;  ///< the session token

    /// `AWS_ACCESS_KEY_ID` and `AWS_SECRET_ACCESS_KEY`, plus `AWS_SESSION_TOKEN`, which is read only
    /// when both are set. None when either is missing. Records no problem (all three are text).
    [[nodiscard]] static std::optional<AwsCredentials> from_env(env::Reading& env);

    bool operator==(const AwsCredentials&) const = default;
};

}  // namespace halvern::config
