#pragma once

#include <halvern/db/builder/values.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

// The before hooks of the write paths. A model declares one by defining a static member of the
// hook's name; a model without one succeeds at once. A hook's error stops the write before its
// statement and is returned unchanged.
namespace halvern::model::lifecycle {

/// `M::creating(row)`: the resolved column values about to be inserted (no model exists yet).
template <class M>
task::Task<Result<>> creating(db::builder::Values& row) {
    if constexpr (requires { M::creating(row); }) {
        co_return co_await M::creating(row);
    } else {
        co_return Result<>{};
    }
}

/// `M::updating(model)`: the working copy with the update's values, before the UPDATE.
template <class M>
task::Task<Result<>> updating(M& model) {
    if constexpr (requires { M::updating(model); }) {
        co_return co_await M::updating(model);
    } else {
        co_return Result<>{};
    }
}

/// `M::deleting(model)`: the instance about to be deleted.
template <class M>
task::Task<Result<>> deleting(const M& model) {
    if constexpr (requires { M::deleting(model); }) {
        co_return co_await M::deleting(model);
    } else {
        co_return Result<>{};
    }
}

}  // namespace halvern::model::lifecycle
