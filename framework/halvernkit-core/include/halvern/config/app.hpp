#pragma once

#include <halvern/config/env.hpp>
#include <halvern/crypt/cipher.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::config::app {

/// The environment the application runs in: one of four fixed ones or a custom name.
class Environment {
public:
    enum class Kind { local, testing, staging, production, custom };

    Environment() = default;
    /// "local", "testing", "staging" and "production" (exactly, with case) are the fixed ones;
    /// any other text is a custom environment of that name.
    [[nodiscard]] static Environment named(std::string_view name);

    Kind kind() const noexcept { return kind_; }
    /// The fixed environment's name, or the custom one's text.
    [[nodiscard]] std::string_view as_str() const noexcept;
    bool is_production() const noexcept { return kind_ == Kind::production; }
    bool is_local() const noexcept { return kind_ == Kind::local; }

    bool operator==(const Environment&) const = default;

private:
    Kind kind_ = Kind::production;
    std::string custom_;
};

/// The public URL of an application that sets none.
inline constexpr std::string_view kDefaultUrl = "http://localhost";

/// What identifies the running application. A default-constructed value holds the defaults. The
/// key material is kept as text: the encrypter decodes it and reports its errors.
struct App {
    std::string name = "Halvern";
    Environment environment;
    bool debug = false;
    std::string url{kDefaultUrl};  ///< without trailing "/"
    std::optional<std::string> key;
    std::vector<std::string> previous_keys;
    crypt::Cipher cipher = crypt::Cipher::aes_256_cbc;
    std::vector<std::string> signed_url_ignore;  ///< query parameters that signed URLs ignore
    std::filesystem::path base_path = ".";
    bool cloud = false;  ///< runs on the hosted platform

    /// The defaults overridden by `APP_*` and `HALVERN_CLOUD`. Bad values (`APP_DEBUG`,
    /// `APP_CIPHER`, `HALVERN_CLOUD`) become problems in `env` and keep the default.
    [[nodiscard]] static App from_env(env::Reading& env);

    bool operator==(const App&) const = default;
};

/// The name as an ASCII slug with "_": "@" becomes "_at_", letters and digits are kept lower-cased,
/// runs of "-", "_" or white space between kept characters become one "_", anything else is
/// dropped; no "_" at either end. May be empty.
[[nodiscard]] std::string slug(std::string_view name);

}  // namespace halvern::config::app
