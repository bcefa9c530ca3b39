#pragma once

#include <halvern/db/pools.hpp>
#include <halvern/error/error.hpp>
#include <halvern/task/task.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace halvern::config::database {
struct Connection;
}

namespace halvern::db::builder {
class Builder;
}

namespace halvern::db::schema {
class Schema;
}

namespace halvern::db {

class ConnectionEntry;
class AnyQuery;

/// The handle of one configured connection: cheap to copy, shared between tasks. A handle made by
/// `outside_transaction()` never joins the task's open transaction on the connection.
class AnyConnection {
public:
    /// A handle on `entry`; "database connection `{}` uses an unsupported or disabled driver" for an
    /// entry that isn't SQLite.
    static Result<AnyConnection> from_entry(std::shared_ptr<ConnectionEntry> entry,
                                            std::source_location location = std::source_location::current());

    /// The dialect byte: 3, SQLite.
    std::uint8_t dialect() const noexcept { return 3; }
    const config::database::Connection& options() const noexcept;
    const std::string& name() const noexcept;
    const std::shared_ptr<ConnectionEntry>& entry() const noexcept { return entry_; }
    bool is_outside_transaction() const noexcept { return outside_; }
    /// The same connection, working beside any transaction the task has open on it.
    AnyConnection outside_transaction() const;
    /// Whether the current task has a transaction open on this connection (never for an
    /// outside-transaction handle).
    bool in_transaction() const;

    /// A statement on this connection, with the SQL text and the caller's location.
    AnyQuery query(std::string sql, std::source_location location = std::source_location::current()) const;

    /// A query builder over the table text that runs on this connection (defined with the
    /// builder, <halvern/db/builder.hpp>).
    builder::Builder table(std::string_view name) const;

    /// A schema handle whose changes run on this connection, outside any transaction (defined
    /// with the schema handle, <halvern/db/schema/schema.hpp>).
    schema::Schema schema() const;

    /// A lease from the write pool, retried once on a pool set replaced meanwhile.
    task::Task<Result<pools::Lease>> acquire() const;
    /// A lease for a statement that only reads: the read pool unless `write`, the context's
    /// routing record or a missing read pool send it to the write pool.
    task::Task<Result<pools::Lease>> acquire_for(bool write) const;
    /// Replaces the pools after a lost connection.
    void reset_pools() const;

private:
    AnyConnection(std::shared_ptr<ConnectionEntry> entry, bool outside) noexcept
        : entry_(std::move(entry)), outside_(outside) {}
    static task::Task<Result<pools::Lease>> acquire_from(AnyConnection self, bool read);

    std::shared_ptr<ConnectionEntry> entry_;
    bool outside_ = false;
};

}  // namespace halvern::db
