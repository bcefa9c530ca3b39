#pragma once

#include <utility>
#include <vector>

namespace halvern::registry {

/// A start-up registry: the items that static registrars submitted before `main`. Submissions
/// happen during static initialisation only, so reading the items afterwards needs no lock. The
/// order across translation units is unspecified; consumers that need an order sort the items.
template <class Item>
class Registry {
public:
    const std::vector<Item>& items() const noexcept { return items_; }
    void submit(Item item) { items_.push_back(std::move(item)); }

private:
    std::vector<Item> items_;
};

/// Submits one item when constructed; `HALVERN_SUBMIT` defines one at namespace scope.
struct Submitter {
    template <class Registry, class Item>
    Submitter(Registry& registry, Item&& item) {
        registry.submit(std::forward<Item>(item));
    }
};

}  // namespace halvern::registry

#define HALVERN_DETAIL_CONCAT2(a, b) a##b
#define HALVERN_DETAIL_CONCAT(a, b) HALVERN_DETAIL_CONCAT2(a, b)

/// Declares `name()`, the accessor of a registry of `Item`s. The registry is a function-local
/// static, so registrars in any translation unit may submit to it during static initialisation.
#define HALVERN_DECLARE_REGISTRY(Item, name)                 \
    inline ::halvern::registry::Registry<Item>& name() {     \
        static ::halvern::registry::Registry<Item> registry; \
        return registry;                                     \
    }

/// Submits `item` to the registry returned by `registry_fn()` before `main` runs.
#define HALVERN_SUBMIT(registry_fn, ...)                                                  \
    namespace {                                                                           \
    const ::halvern::registry::Submitter HALVERN_DETAIL_CONCAT(halvern_submit_, __COUNTER__)( \
        registry_fn(), __VA_ARGS__);                                                      \
    }
