#pragma once

#include <memory>
#include <utility>

namespace boost::asio {
class execution_context;
}

namespace halvern::task::detail {

class RuntimeCore;

// While a runtime tears down, the destroying thread destroys the pending work of every worker.
// Destroying a coroutine frame may post more work (Asio unwinds an abandoned coroutine through its
// executor, and waking a waiter posts its resumption). Such work for the runtime being torn down
// is never run: it is kept by that runtime and destroyed before any of its io_contexts is freed.
// Work for any other executor goes its normal way. Set for the teardown's whole length.
inline thread_local RuntimeCore* t_tearing_down = nullptr;

struct Buried {
    virtual ~Buried() = default;
};

template <class F>
std::unique_ptr<Buried> make_buried(F&& work) {
    struct Item final : Buried {
        explicit Item(F&& f) : work(std::forward<F>(f)) {}
        std::decay_t<F> work;
    };
    return std::make_unique<Item>(std::forward<F>(work));
}

/// Whether `context` is an io_context of the runtime this thread tears down.
bool torn_down_here(const boost::asio::execution_context& context) noexcept;
/// Keeps `item` with the runtime this thread tears down, to be destroyed unrun.
void bury_here(std::unique_ptr<Buried> item);

}  // namespace halvern::task::detail
