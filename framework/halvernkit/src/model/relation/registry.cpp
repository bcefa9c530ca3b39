#include <halvern/model/relation/registry.hpp>

#include <mutex>

namespace halvern::model::relation {
namespace {

// Items are submitted while the program starts and read on every scoped route binding: a
// submission replaces the snapshot, a read shares it.
struct Registry {
    std::mutex mutex;
    std::shared_ptr<const std::vector<RelationItem>> items =
        std::make_shared<const std::vector<RelationItem>>();  // guarded by mutex
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void submit(RelationItem item) {
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    auto items = std::make_shared<std::vector<RelationItem>>(*all.items);
    items->push_back(std::move(item));
    all.items = std::move(items);
}

std::shared_ptr<const std::vector<RelationItem>> registered() {
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    return all.items;
}

}  // namespace halvern::model::relation
