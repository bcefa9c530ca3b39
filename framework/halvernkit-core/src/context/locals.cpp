/*
 * Gives each type one lazily made value per Locals, keyed by the type itself.
 */
#include <halvern/context/locals.hpp>

#include <halvern/panic.hpp>

namespace halvern::context::locals {

std::shared_ptr<void> Locals::get_erased(std::type_index type, Make make) {
    std::lock_guard lock(mutex_);
    auto found = values_.find(type);
    // make runs under the lock and only on a type's first request; later calls return the same
    // pointer.
    if (found == values_.end()) found = values_.emplace(type, Entry{type, make()}).first;
    if (found->second.type != type) halvern::panic("a local has its key's type");
    return found->second.value;
}

}  // namespace halvern::context::locals
