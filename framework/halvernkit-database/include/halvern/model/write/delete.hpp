#pragma once

#include <halvern/error/error.hpp>
#include <halvern/model/lifecycle/events.hpp>
#include <halvern/model/lifecycle/hooks.hpp>
#include <halvern/model/model.hpp>
#include <halvern/model/query.hpp>
#include <halvern/model/update.hpp>
#include <halvern/task/task.hpp>

#include <source_location>
#include <utility>

namespace halvern::model::write {

/// Deletes the instance's row by its key, on the connection the instance was read from, then
/// announces `Deleted` with the instance, whatever the number of rows removed (a row already gone
/// is no error). The `deleting` hook runs first and can refuse; the instance is consumed.
template <class M>
task::Task<Result<>> delete_(M model, std::source_location location = std::source_location::current()) {
    auto hook = lifecycle::deleting<M>(model);
    auto hooked = co_await std::move(hook);
    if (!hooked) co_return hooked;

    auto query = query::ModelQuery<M>::for_key(model).at(location);
    auto statement = update::key_scoped(std::move(query)).builder().delete_(location);
    auto deleted = co_await std::move(statement);
    if (!deleted) co_return std::unexpected(std::move(deleted).error());

    auto fired = lifecycle::fire(lifecycle::Deleted<M>{std::move(model)}, location);
    co_return co_await std::move(fired);
}

}  // namespace halvern::model::write
