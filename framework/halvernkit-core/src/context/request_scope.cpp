/*
 * Guards the request's loaded input with a mutex so that readers and a replacing writer can run on
 * different threads.
 */
#include <halvern/context/request_scope.hpp>

#include <utility>

namespace halvern::context {

std::shared_ptr<const http::request::LoadedInput> RequestScope::loaded_input() const {
    std::lock_guard lock(input_mutex_);
    return input_;
}

void RequestScope::set_loaded_input(std::shared_ptr<const http::request::LoadedInput> input) const {
    // The old input is released only after the lock is dropped.
    std::shared_ptr<const http::request::LoadedInput> earlier;
    {
        std::lock_guard lock(input_mutex_);
        earlier = std::exchange(input_, std::move(input));
    }
}

}  // namespace halvern::context
