#pragma once

namespace halvern::task {
class Runtime;
}

namespace halvern::task::detail {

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

}  // namespace halvern::task::detail
