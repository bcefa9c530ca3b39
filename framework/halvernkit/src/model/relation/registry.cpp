#include <halvern/model/relation/registry.hpp>

#include <mutex>

namespace halvern::model::relation {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<RelationItem> items;  // guarded by mutex
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void submit(RelationItem item) {
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    all.items.push_back(std::move(item));
}

std::vector<RelationItem> registered() {
    auto& all = registry();
    std::lock_guard lock(all.mutex);
    return all.items;
}

}  // namespace halvern::model::relation
