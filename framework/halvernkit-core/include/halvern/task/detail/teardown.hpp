#pragma once

#include <memory>
#include <utility>

namespace halvern::task::detail {

// While a runtime tears down, the destroying thread destroys the pending work of every worker.
// Destroying a coroutine frame may post more work (Asio unwinds an abandoned coroutine through its
// executor, and waking a waiter posts its resumption). Such work is never run: it is kept here and
// destroyed once every worker's queue is gone, before any io_context is freed.
inline thread_local bool t_tearing_down = false;

struct Buried {
    virtual ~Buried() = default;
};

void bury(std::unique_ptr<Buried> item);

template <class F>
void bury_work(F&& work) {
    struct Item final : Buried {
        explicit Item(F&& f) : work(std::forward<F>(f)) {}
        std::decay_t<F> work;
    };
    bury(std::make_unique<Item>(std::forward<F>(work)));
}

/// Destroys everything buried so far, including what destroying it buries. Returns whether any.
bool drain_buried();

}  // namespace halvern::task::detail
