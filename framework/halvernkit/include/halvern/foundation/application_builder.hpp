#pragma once

#include <halvern/config/env.hpp>
#include <halvern/foundation/application.hpp>
#include <halvern/foundation/boot/boot.hpp>
#include <halvern/foundation/build_error.hpp>
#include <halvern/foundation/load_config.hpp>
#include <halvern/foundation/provider/service_provider.hpp>
#include <halvern/foundation/validate.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace halvern::foundation {

/// What the application declares before it is built. Every operation takes the builder by value
/// and returns it; lists keep their insertion order, which is the order of execution.
class ApplicationBuilder {
public:
    /// The builder with the framework's providers; `Application::configure` in use.
    [[nodiscard]] static ApplicationBuilder configure();

    /// Reads configuration from `env` in place of `.env` over the process environment.
    [[nodiscard]] ApplicationBuilder with_env(config::env::Env env) &&;
    /// Values set on top of the environment, replacing variables of the same name.
    [[nodiscard]] ApplicationBuilder with_env_overrides(config::env::Pairs overrides) &&;
    /// A callback run once with the configuration to change, after the providers' hooks.
    [[nodiscard]] ApplicationBuilder with_config(ConfigCallback callback) &&;
    /// A provider the application adds after the framework's own.
    [[nodiscard]] ApplicationBuilder with_provider(provider::Entry entry) &&;
    /// A registration run once with the component set, after the providers' register hooks and
    /// the application package's declarations.
    [[nodiscard]] ApplicationBuilder with_registration(Registration registration) &&;
    /// The authentication step: registers the application's one session guard, as in
    /// `auth.session<User>()`.
    [[nodiscard]] ApplicationBuilder with_auth(std::function<void(auth::AuthConfig&)> step) &&;
    /// An asynchronous callback run once by the boot, after every provider has booted.
    [[nodiscard]] ApplicationBuilder with_boot(boot::BootCallback callback) &&;
    /// A registration that hands `value` to the component set, replacing any value of its type;
    /// a `Migrations` value is merged into the migrations handed over before it instead, and a
    /// `SchemaDumps` value replaces the carried schema dumps.
    template <class T>
    [[nodiscard]] ApplicationBuilder instance(std::shared_ptr<T> value) && {
        if constexpr (std::is_same_v<T, db::migrations::Migrations>) {
            return std::move(*this).with_registration([value = std::move(value)](Components& components,
                                                                                 const config::Config&) {
                components.migrations().merge(*value);
            });
        }
        if constexpr (std::is_same_v<T, db::migrations::schema_dump::SchemaDumps>) {
            return std::move(*this).with_registration([value = std::move(value)](Components& components,
                                                                                 const config::Config&) {
                components.schema_dumps() = *value;
            });
        }
        return std::move(*this).with_registration(
            [value = std::move(value)](Components& components, const config::Config&) { components.insert(value); });
    }

    /// Builds the application, or the report of the first area with problems.
    [[nodiscard]] std::expected<Application, BuildError> build() &&;

    [[nodiscard]] const provider::Entries& providers() const noexcept { return providers_; }

private:
    std::optional<config::env::Env> env_;
    config::env::Pairs overrides_;
    std::vector<ConfigCallback> config_callbacks_;
    std::vector<Registration> registrations_;
    std::vector<boot::BootCallback> boot_callbacks_;
    provider::Entries providers_;
    provider::Entries additional_providers_;
};

/// The whole main function of an application: builds it, then runs one command from the process's
/// arguments; when the build fails, prints the build report on standard error and returns 1.
[[nodiscard]] std::uint8_t main(ApplicationBuilder builder, int argc, const char* const* argv);

}  // namespace halvern::foundation
