#pragma once

#include <halvern/db/sqlite/driver_error.hpp>

#include <functional>
#include <optional>
#include <string_view>

namespace halvern::db::testing {

/// Called on the blocking thread before each statement a SQLite connection runs, with the SQL
/// text: an error it returns is that statement's failure instead of running it; it may also block
/// to hold a statement "in flight". For tests of the paths a real file can't show on demand.
using FaultHook = std::function<std::optional<sqlite::DriverError>(std::string_view sql)>;

/// Installs `hook` for every connection of the process while it lives.
class ScopedFaults {
public:
    explicit ScopedFaults(FaultHook hook);
    ~ScopedFaults();
    ScopedFaults(const ScopedFaults&) = delete;
    ScopedFaults& operator=(const ScopedFaults&) = delete;
};

/// The error of a connection the database server dropped (a broken pipe).
sqlite::DriverError lost_connection();
/// SQLite's "database is locked" answer (code 5), or its snapshot conflict (517) with `snapshot`.
sqlite::DriverError busy(bool snapshot = false);

}  // namespace halvern::db::testing
