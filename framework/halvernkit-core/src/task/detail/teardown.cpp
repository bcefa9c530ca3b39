/*
 * Buries items on a per-thread list and destroys them in drain_buried. It loops because destroying
 * a batch may bury more, and it answers whether anything was destroyed.
 */
#include <halvern/task/detail/teardown.hpp>

#include <vector>

namespace halvern::task::detail {

namespace {
thread_local std::vector<std::unique_ptr<Buried>> t_buried;
}

void bury(std::unique_ptr<Buried> item) { t_buried.push_back(std::move(item)); }

bool drain_buried() {
    bool any = false;
    while (!t_buried.empty()) {
        any = true;
        std::vector<std::unique_ptr<Buried>> batch = std::move(t_buried);
        t_buried.clear();
        batch.clear();
    }
    return any;
}

}  // namespace halvern::task::detail
