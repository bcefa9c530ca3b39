#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace halvern::db::query {

/// One entry of a statement's binding log: an optional label and the bound argument's type name.
struct BindingEntry {
    std::optional<std::string> label;
    std::string_view type_name;
};
using BindingLog = std::vector<BindingEntry>;

/// What one run of a statement tells the statement checks, the listeners and the error conversion.
struct StatementContext {
    std::string connection_name;
    std::string sql;
    BindingLog bindings;
    std::chrono::nanoseconds elapsed{0};
    std::optional<std::source_location> location;
    bool read_only = false;
    bool joined_transaction = false;
    std::uint8_t dialect = 3;
};

}  // namespace halvern::db::query
