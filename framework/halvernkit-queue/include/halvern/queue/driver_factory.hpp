#pragma once

#include <halvern/config/queue.hpp>
#include <halvern/container/services/builder.hpp>
#include <halvern/queue/driver.hpp>
#include <halvern/task/task.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace halvern::queue {

/// A connection's name and settings, as a driver factory is given them.
struct NamedConnection {
    std::string name;
    config::queue::QueueDriver settings;
};

/// Builds a connection's driver, once, on its first use; takes its arguments by value.
using DriverFactory = std::function<task::Task<Result<std::shared_ptr<driver::Driver>>>(
    NamedConnection connection, container::services::Builder services)>;

/// The drivers an application registers, by driver name; a name of a built-in kind replaces it.
using QueueDrivers = std::map<std::string, DriverFactory, std::less<>>;

}  // namespace halvern::queue
