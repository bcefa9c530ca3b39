#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace halvern::db::query {

/// A statement's verb in upper case and the table it addresses (as written, unquoted, schema
/// parts joined with ".").
struct Classification {
    std::string operation;
    std::optional<std::string> collection;
    bool operator==(const Classification&) const = default;
};

/// A shallow reading of `sql`: its operation and table, or nothing for text it can't read. Never
/// rejects a statement and never changes what runs.
std::optional<Classification> classify(std::string_view sql);

}  // namespace halvern::db::query
