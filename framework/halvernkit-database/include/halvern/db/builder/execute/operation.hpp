#pragma once

#include <halvern/db/builder/values.hpp>
#include <halvern/db/select.hpp>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace halvern::db::builder::execute {

/// What an insert does with a row that collides with a unique key: nothing special, skip it, or
/// update the existing row with `update` (the key columns named by `unique_by`).
struct Conflict {
    struct None {};
    struct Ignore {};
    struct Upsert {
        std::vector<expr::Expr> unique_by;
        Values update;
    };
    std::variant<None, Ignore, Upsert> kind;
};

/// What an insert hands back: nothing, one column (the key to read back), or the whole row.
struct Returning {
    struct None {};
    struct Column {
        std::string name;
    };
    struct All {};
    std::variant<None, Column, All> kind;
};

/// One statement a builder runs, as the compiler receives it (moved in, consumed).
class Operation {
public:
    /// Read rows.
    struct Select { db::Select query; };
    /// Ask whether any row matches.
    struct Exists { db::Select query; };
    struct Insert {
        expr::Source table;
        std::vector<Values> rows;
        Conflict conflict;
        Returning returning;
    };
    /// INSERT ... SELECT; an empty column list names no columns. The select's filter decides
    /// whether anything is inserted, so a write can carry its own precondition; `conflict` is the
    /// rule for selected rows that collide with a unique key, as for `Insert`.
    struct InsertUsing {
        expr::Source table;
        std::vector<expr::Expr> columns;
        db::Select query;
        Conflict conflict{};
    };
    /// The select picks the rows (its source is the target, its filter the where clause).
    struct Update {
        db::Select query;
        Values assignments;
    };
    struct Delete { db::Select query; };
    struct Truncate { expr::Source table; };

    using Kind = std::variant<Select, Exists, Insert, InsertUsing, Update, Delete, Truncate>;
    Kind kind;

    template <class K>
        requires expr::detail::is_kind<K, Kind>
    Operation(K node) : kind(std::move(node)) {}

    template <class K>
    const K* as() const noexcept { return std::get_if<K>(&kind); }
    template <class K>
    K* as() noexcept { return std::get_if<K>(&kind); }
};

}  // namespace halvern::db::builder::execute
