#pragma once

#include <memory>

namespace halvern::task {
class Runtime;
}

namespace halvern::task::detail {

class RuntimeCore;

// Marks the calling thread as running work of `runtime` for the scope's lifetime.
class RuntimeThreadScope {
public:
    explicit RuntimeThreadScope(Runtime* runtime) noexcept;
    ~RuntimeThreadScope();
    RuntimeThreadScope(const RuntimeThreadScope&) = delete;
    RuntimeThreadScope& operator=(const RuntimeThreadScope&) = delete;

private:
    Runtime* previous_;
};

// The core of the runtime whose worker calls this (while it stops too), or null.
std::shared_ptr<RuntimeCore> worker_core() noexcept;

}  // namespace halvern::task::detail
