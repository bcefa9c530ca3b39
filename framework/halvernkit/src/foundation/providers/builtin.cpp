/*
 * Lists the framework's built-in service providers as entries, each pairing the provider type's
 * name with one shared const instance of that provider.
 */
#include <halvern/foundation/providers/builtin.hpp>

#include <halvern/type_name.hpp>

#include <memory>

namespace halvern::foundation::providers {
namespace {

template <class P>
provider::Entry entry() {
    // The type name becomes the owner name that validate sets while this provider's register_
    // runs.
    return provider::Entry{halvern::type_name<P>(), std::make_shared<const P>()};
}

}  // namespace

provider::Entries builtin() {
    // validate calls register_ on these entries in exactly this order.
    return {
        entry<ConsoleServiceProvider>(),
        entry<ViewServiceProvider>(),
        entry<DatabaseServiceProvider>(),
        entry<DatabaseSessionServiceProvider>(),
        entry<CacheServiceProvider>(),
        entry<FeatureServiceProvider>(),
        entry<StorageServiceProvider>(),
        entry<ClientServiceProvider>(),
        entry<AuthServiceProvider>(),
        entry<EventsServiceProvider>(),
        entry<NotificationsServiceProvider>(),
        entry<WorkflowServiceProvider>(),
        entry<ScheduleServiceProvider>(),
    };
}

}  // namespace halvern::foundation::providers
