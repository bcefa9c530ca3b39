/*
 * Checks check_stores against combinations of a default store, custom stores and registered
 * drivers, using a driver that builds an in-memory store.
 */
#include <halvern/workflow/drivers.hpp>
#include <halvern/workflow/store/memory.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvern::workflow::drivers {
namespace {

// A driver whose store is a fresh memory store; for check_stores only its registration matters.
Driver memory_driver() {
    return [](container::services::Builder, StoreRequest) -> task::Task<Result<std::shared_ptr<store::Store>>> {
        co_return std::make_shared<store::memory::MemoryStore>();
    };
}

TEST(CheckStores, NamesTheFirstProblemInStoreNameOrder) {
    struct Case {
        const char* name;
        std::string default_store;
        std::vector<std::pair<std::string, std::string>> custom;  // store name, driver
        std::vector<std::string> registered;
        std::string problem;  // empty: sound
    };
    // In the third case zeta's driver is registered and alpha's isn't. alpha is reported although
    // zeta was added first, so problems are found in store-name order. A custom store on the
    // built-in "memory" driver needs no registration.
    const std::vector<Case> cases = {
        {"defaults", "database", {}, {}, ""},
        {"undefined default", "nope", {}, {}, "default workflow store `nope` isn't defined"},
        {"unregistered, not the default", "memory", {{"zeta", "z"}, {"alpha", "a"}}, {"z"},
         "workflow store `alpha` uses driver `a`, which isn't registered"},
        {"registered", "alpha", {{"alpha", "a"}}, {"a"}, ""},
        {"a built-in name needs no registration", "alpha", {{"alpha", "memory"}}, {}, ""},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        config::workflow::Workflow settings;
        settings.default_ = item.default_store;
        for (const auto& [store, driver] : item.custom) settings.add_store(store, config::workflow::WorkflowCustomStore{driver});
        Drivers drivers;
        for (const std::string& name : item.registered) drivers.register_driver(name, memory_driver());
        auto checked = check_stores(settings, drivers);
        // An empty problem string means check_stores should succeed; otherwise its error must
        // match exactly.
        EXPECT_EQ(checked ? std::string() : checked.error(), item.problem);
        if (checked) {
            // On success, the returned set holds every registered driver name.
            for (const std::string& name : item.registered) EXPECT_TRUE(checked->contains(name));
        }
    }
}

}  // namespace
}  // namespace halvern::workflow::drivers
