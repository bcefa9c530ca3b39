#pragma once

#include <halvern/foundation/provider/service_provider.hpp>

// The framework's own service providers, one per area, in the order the build lists them.
namespace halvern::foundation::providers {

/// The quote list, then the built-in console commands.
class ConsoleServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
};

/// The template engine, the framework's template namespace and the shared view data.
class ViewServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
};

/// The database manager and the model factories; its boot prepares the test databases.
class DatabaseServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
    /// With `RefreshDatabase` registered, claims and refreshes the default connection's test
    /// database; otherwise touches nothing.
    task::Task<Result<>> boot(std::shared_ptr<container::services::Services> services) const override;
};

/// The session driver "database".
class DatabaseSessionServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
};

/// The commands `cache:clear` and `cache:prune`.
class CacheServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
};

/// The command `feature:purge`, the feature-flag fakes and the template function `feature()`;
/// its boot checks the declared flags' names and builds the flag store.
class FeatureServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
    task::Task<Result<>> boot(std::shared_ptr<container::services::Services> services) const override;
};

/// The storage manager.
class StorageServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
};

/// The outgoing HTTP client and its fakes.
class ClientServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
};

/// The social-login fakes and the default password rule.
class AuthServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
};

/// The broadcast fakes and the event dispatch hook.
class EventsServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
};

/// The notification and SMS fakes.
class NotificationsServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
};

/// The workflow fakes.
class WorkflowServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
};

/// The process fakes.
class ScheduleServiceProvider final : public provider::ServiceProvider {
public:
    void register_(Components& components) const override;
};

/// The thirteen providers above, in their fixed order, each under its full type name.
[[nodiscard]] provider::Entries builtin();

}  // namespace halvern::foundation::providers
