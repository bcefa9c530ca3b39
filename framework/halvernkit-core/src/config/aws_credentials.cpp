/*
 * Builds AWS credentials from the environment. It yields none unless both the access key ID and
 * the secret are set, and the session token stays optional.
 */
#include <halvern/config/aws_credentials.hpp>

namespace halvern::config {

std::optional<AwsCredentials> AwsCredentials::from_env(env::Reading& env) {
    auto key = env::lookup(env, "AWS_ACCESS_KEY_ID");
    auto secret = env::lookup(env, "AWS_SECRET_ACCESS_KEY");
    if (!key || !secret) return std::nullopt;
    return AwsCredentials{std::move(*key), std::move(*secret), env::lookup(env, "AWS_SESSION_TOKEN")};
}

}  // namespace halvern::config
