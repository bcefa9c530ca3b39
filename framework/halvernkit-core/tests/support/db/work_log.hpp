#pragma once

#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Callback work that notes its name in a shared log when it runs.
namespace halvern::db::callbacks::fakes {

using Log = std::shared_ptr<std::vector<std::string>>;

/// Notes `name` and succeeds.
inline task::Task<Result<>> note(Log log, std::string name) {
    log->push_back(std::move(name));
    co_return Result<>{};
}

/// Notes `name` and fails with "<name> failed".
inline task::Task<Result<>> fail(Log log, std::string name) {
    log->push_back(name);
    co_return std::unexpected(error::Error::msg(name + " failed"));
}

}  // namespace halvern::db::callbacks::fakes
